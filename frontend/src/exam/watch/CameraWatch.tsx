// The camera watch of the exam: a small picture of the student's camera, checked every scan interval for
// a covered lens and, where the device handles it, for a face looking at the screen (measured against the
// resting position stored at set-up). Repeated failures show a calm banner; the tenth in a row is reported
// to the proctor once. The camera plays in a video that is never rendered; the student sees a still of it
// redrawn a few times a second (see selfView), and only while they can see it (the window shown, the
// picture scrolled into view).
import { useEffect, useRef, useState } from "react";
import { createFaceDetector } from "../face/faceClient";
import { useOnScreen } from "../setup/useOnScreen";
import { readStoredCalibration } from "./calibration";
import { videoFrames } from "./frames";
import { levelOf, type FailureType } from "./readings";
import { readWatchTier, UNKNOWN_TIER, type WatchTier } from "./tier";
import { usePreview } from "./usePreview";
import { useSelfView } from "./selfView";
import { CameraWatcher, type WatchState } from "./watcher";
import "./cameraWatch.css";

export interface CameraWatchProps {
  attemptId: string;
  stream: MediaStream | null;
}

const MODEL_LOAD_LIMIT_MS = 10_000;

// The picture's size on the page, in CSS pixels (as cameraWatch.css lays it out).
const PICTURE_WIDTH = 160;
const PICTURE_HEIGHT = 120;

const ADVICE: Record<FailureType, string> = {
  camera_obstruction: "Your camera looks covered or too dark. Uncover it or turn on a light.",
  no_face_detected: "Your face is not in view. Sit facing the screen, in front of the camera.",
};

export function CameraWatch({ attemptId, stream }: CameraWatchProps) {
  const video = useRef<HTMLVideoElement>(null);
  const picture = useRef<HTMLCanvasElement>(null);
  const [tier, setTier] = useState<WatchTier>(UNKNOWN_TIER);
  const [state, setState] = useState<WatchState>({ fails: 0, failure: null });
  const [watcher, setWatcher] = useState<CameraWatcher | null>(null);

  useEffect(() => {
    let cancelled = false;
    void readWatchTier().then((read) => !cancelled && setTier(read));
    return () => {
      cancelled = true;
    };
  }, []);

  useEffect(() => {
    const created = new CameraWatcher(attemptId, videoFrames(() => video.current), setState);
    setWatcher(created);
    setState({ fails: 0, failure: null });
    return () => setWatcher(null);
  }, [attemptId]);

  useEffect(() => {
    if (!watcher) return;
    let cancelled = false;
    void readStoredCalibration(attemptId).then((calibration) => {
      if (!cancelled) watcher.calibration = calibration;
    });
    return () => {
      cancelled = true;
    };
  }, [watcher, attemptId]);

  useEffect(() => {
    if (!watcher || !tier.faceDetection) return;
    const detector = createFaceDetector();
    let cancelled = false;
    detector
      .load(MODEL_LOAD_LIMIT_MS)
      .then((loaded) => {
        if (cancelled) return;
        if (loaded.ok) watcher.detector = detector;
        else console.warn("[CameraWatch] The face model did not load:", loaded.error);
      })
      .catch((reason: unknown) => console.warn("[CameraWatch] The face model did not load:", reason));
    return () => {
      cancelled = true;
      if (watcher.detector === detector) watcher.detector = null;
      detector.dispose();
    };
  }, [watcher, tier.faceDetection]);

  const seen = useOnScreen(picture);
  const hold = usePreview(video, stream, seen);
  useSelfView(picture, video, stream !== null, seen);

  useEffect(() => {
    if (!watcher || !stream) return;
    let busy = false;
    // The camera is read at the scan's pace alone: nothing here follows the preview's frames.
    const timer = setInterval(() => {
      // A slow detector never piles scans up.
      if (busy) return;
      busy = true;
      void (async () => {
        const release = await hold();
        try {
          await watcher.scan();
        } finally {
          release();
          busy = false;
        }
      })();
    }, tier.scanMs);
    return () => clearInterval(timer);
  }, [watcher, stream, tier.scanMs, hold]);

  const level = levelOf(state.fails);
  const density = Math.max(1, Math.round(window.devicePixelRatio || 1));
  return (
    <section className="camera-watch" aria-label="Camera">
      <video ref={video} muted playsInline hidden />
      <canvas
        ref={picture}
        className="camera-watch-preview"
        width={PICTURE_WIDTH * density}
        height={PICTURE_HEIGHT * density}
        role="img"
        aria-label="Your camera"
      />
      {level !== "clear" && state.failure && (
        <div className={`notice ${level === "flagged" ? "warning" : "info"}`} role="status">
          <div className="notice-body">
            <strong>Camera check</strong>
            <div>{ADVICE[state.failure]}</div>
            {level === "flagged" && <div>This has been noted for your proctor. You can keep working.</div>}
          </div>
        </div>
      )}
    </section>
  );
}
