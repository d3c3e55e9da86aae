// The set-up's camera, microphone and setup-photo checks: the camera preview with its state, the
// microphone level test the student confirms, and the reference photo stored for the exam.
import { useCallback, useEffect, useRef, useState } from "react";
import { Badge, Button, Card, Notice } from "../../ui/controls";
import { useStreamPreview } from "../../hooks/useStreamPreview";
import { createFaceDetector } from "../face/faceClient";
import { useMediaStream } from "../media/useMediaStream";
import { captureBaseline, saveBaseline, type BaselineShot, type Verdict } from "./baseline";
import { grabFrame } from "./cameraFrame";
import { useAudioLevel } from "./useAudioLevel";
import { useOnScreen } from "./useOnScreen";
import "./mediaChecks.css";

export interface MediaCheckState {
  cameraLive: boolean;
  micConfirmed: boolean;
  baselineSaved: boolean;
}

export interface MediaChecksProps {
  camera: boolean;
  microphone: boolean;
  // The stored attempt's id, or the assessment id while no attempt exists.
  attemptId: string;
  onChange: (state: MediaCheckState) => void;
  // The photo the student chose to use, once stored under `attemptId`; null again while it is retaken.
  onBaselineSaved?: (shot: BaselineShot | null) => void;
}

const PHOTO_NOT_STORED_TEXT = "The photo could not be stored on this computer. Select Use this photo to try again.";

function errorText(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

// The live preview draws while it can be seen or while a photo is being taken from it. Once the set-up photo
// is saved, that photo stands in its place: the stream stays live (the camera check is the stream), only
// its drawing stops.
function CameraCheck({ stream, live, error, retry, video, saved, taking }: ReturnType<typeof useMediaStream> & {
  video: React.RefObject<HTMLVideoElement | null>;
  saved: BaselineShot | null;
  taking: boolean;
}) {
  const frame = useRef<HTMLDivElement | null>(null);
  const onScreen = useOnScreen(frame);
  const drawing = !!stream && !saved && (onScreen || taking);
  // Without a source the element holds no frame, so a photo is never taken from a stale one.
  useStreamPreview(video, drawing ? stream : null);
  return (
    <Card title="Camera" action={live ? <Badge tone="success">On</Badge> : <Badge tone="warning">Off</Badge>}>
      <div className="media-check-body">
        <div ref={frame} className="camera-frame">
          <video ref={video} className="camera-preview" hidden={!!saved} autoPlay muted playsInline aria-label="Camera preview" />
          {saved && <img className="camera-preview" src={saved.photo} alt="Your saved set-up photo, shown in place of the camera preview" />}
        </div>
        {saved && live && <p className="media-check-hint">The camera stays on. Your saved set-up photo is shown in place of the live preview.</p>}
        {!live && !error && <p className="media-check-hint">Waiting for the camera…</p>}
        {!live && error && (
          <Notice tone="error" title="The camera is not available">
            Close other programs that use the camera and check that this app may use it, then try again.
            <p className="media-check-hint">Details: {error}</p>
            <div className="media-check-actions">
              <Button onClick={retry}>Try the camera again</Button>
            </div>
          </Notice>
        )}
      </div>
    </Card>
  );
}

function MicrophoneCheck({ stream, live, error, retry, confirmed, onConfirm }: ReturnType<typeof useMediaStream> & { confirmed: boolean; onConfirm: (value: boolean) => void }) {
  // The meter reads the microphone only while the student is still testing it and can see the bar.
  const meter = useRef<HTMLProgressElement | null>(null);
  const onScreen = useOnScreen(meter);
  const level = useAudioLevel(live && !confirmed && onScreen ? stream : null);
  return (
    <Card title="Microphone" action={confirmed ? <Badge tone="success">Confirmed</Badge> : <Badge tone="warning">Not confirmed</Badge>}>
      <div className="media-check-body">
        <p className="media-check-hint" id="mic-test-hint">
          {confirmed
            ? "The microphone is confirmed, so the bar below rests. Choose Test again to watch it once more."
            : "Say a few words. The bar below moves when the microphone hears you."}
        </p>
        <progress ref={meter} className="level-meter" max={1} value={level} aria-label="Microphone level" aria-describedby="mic-test-hint" />
        {!live && error && (
          <Notice tone="error" title="The microphone is not available">
            Check that a microphone is connected and that this app may use it, then try again.
            <p className="media-check-hint">Details: {error}</p>
            <div className="media-check-actions">
              <Button onClick={retry}>Try the microphone again</Button>
            </div>
          </Notice>
        )}
        {!live && !error && <p className="media-check-hint">Waiting for the microphone…</p>}
        <div className="media-check-actions">
          {confirmed ? (
            <Button onClick={() => onConfirm(false)}>Test again</Button>
          ) : (
            <Button variant="primary" disabled={!live} onClick={() => onConfirm(true)}>
              The bar moves when I speak
            </Button>
          )}
        </div>
      </div>
    </Card>
  );
}

const VERDICT_TEXT: Record<Verdict, { tone: "success" | "warning"; title: string; body: string }> = {
  ok: { tone: "success", title: "Your face is clearly visible", body: "Use this photo, or take another one." },
  too_dark_but_allowed: {
    tone: "warning",
    title: "The photo is too dark",
    body: "Turn on a light or face a window, then take another photo. You can still use this one; your lecturer will see that your face was not confirmed.",
  },
  unconfirmed: {
    tone: "warning",
    title: "Your face could not be found",
    body: "Sit in front of the camera with your whole face in view, then take another photo. You can still use this one; your lecturer will see that your face was not confirmed.",
  },
};

type PhotoState =
  | { step: "idle" }
  | { step: "taking" }
  | { step: "taken"; shot: BaselineShot }
  | { step: "saving"; shot: BaselineShot }
  | { step: "saved"; shot: BaselineShot }
  | { step: "failed"; shot: BaselineShot | null; error: string };

function BaselineCheck({ attemptId, cameraLive, video, onSaved, onTaking }: {
  attemptId: string;
  cameraLive: boolean;
  video: React.RefObject<HTMLVideoElement | null>;
  onSaved: (shot: BaselineShot | null) => void;
  onTaking: (taking: boolean) => void;
}) {
  const [state, setState] = useState<PhotoState>({ step: "idle" });
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const take = useCallback(async () => {
    setState({ step: "taking" });
    onSaved(null);
    onTaking(true);
    const detector = createFaceDetector();
    try {
      const shot = await captureBaseline({
        detector,
        grab: () => grabFrame(video.current),
        sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
      });
      if (!mounted.current) return;
      setState(shot ? { step: "taken", shot } : { step: "failed", shot: null, error: "The camera gave no picture. Wait until the preview shows you, then try again." });
    } catch (reason) {
      if (mounted.current) setState({ step: "failed", shot: null, error: `The photo could not be taken: ${errorText(reason)}` });
    } finally {
      detector.dispose();
      onTaking(false);
    }
  }, [video, onSaved, onTaking]);

  const use = useCallback(
    async (shot: BaselineShot) => {
      setState({ step: "saving", shot });
      try {
        await saveBaseline(attemptId, shot);
        if (!mounted.current) return;
        setState({ step: "saved", shot });
        onSaved(shot);
      } catch (reason) {
        console.error("[setup] the set-up photo was not stored:", errorText(reason));
        if (mounted.current) setState({ step: "failed", shot, error: PHOTO_NOT_STORED_TEXT });
      }
    },
    [attemptId, onSaved],
  );

  const shot = "shot" in state ? state.shot : null;
  const verdict = shot ? VERDICT_TEXT[shot.verdict] : null;
  return (
    <Card title="Set-up photo" action={state.step === "saved" ? <Badge tone="success">Saved</Badge> : <Badge tone="warning">Not saved</Badge>}>
      <div className="media-check-body">
        <p className="media-check-hint">
          Your lecturer compares this photo with the camera during the exam. Look at the screen, keep your face in the middle of the preview, then take the photo.
        </p>
        {shot && <img className="baseline-photo" src={shot.photo} alt="Your set-up photo" />}
        {state.step === "taken" && verdict && <Notice tone={verdict.tone} title={verdict.title}>{verdict.body}</Notice>}
        {state.step === "saved" && <Notice tone="success" title="Set-up photo saved" />}
        {state.step === "failed" && <Notice tone="error" title="Set-up photo">{state.error}</Notice>}
        <div className="media-check-actions">
          {state.step === "taking" ? (
            <span role="status">Looking for your face…</span>
          ) : (
            <Button variant={shot ? "secondary" : "primary"} disabled={!cameraLive || state.step === "saving"} onClick={() => void take()}>
              {shot ? "Take another photo" : "Take the photo"}
            </Button>
          )}
          {shot && (state.step === "taken" || (state.step === "failed" && state.shot)) && (
            <Button variant="primary" onClick={() => void use(shot)}>
              Use this photo
            </Button>
          )}
          {state.step === "saving" && <span role="status">Saving the photo…</span>}
        </div>
        {!cameraLive && <p className="media-check-hint">The photo can be taken once the camera is on.</p>}
      </div>
    </Card>
  );
}

export function MediaChecks({ camera, microphone, attemptId, onChange, onBaselineSaved }: MediaChecksProps) {
  const cameraStream = useMediaStream("camera", camera);
  const microphoneStream = useMediaStream("microphone", microphone);
  const video = useRef<HTMLVideoElement | null>(null);
  const [micConfirmed, setMicConfirmed] = useState(false);
  const [savedShot, setSavedShot] = useState<BaselineShot | null>(null);
  const [taking, setTaking] = useState(false);
  const baselineSaved = savedShot !== null;
  const cameraLive = camera && cameraStream.live;

  // A microphone that went away must be tested again.
  useEffect(() => {
    if (!microphoneStream.live) setMicConfirmed(false);
  }, [microphoneStream.live]);

  const report = useRef(onChange);
  report.current = onChange;
  const reportBaseline = useRef(onBaselineSaved);
  reportBaseline.current = onBaselineSaved;
  const baselineSavedAs = useCallback((shot: BaselineShot | null) => {
    setSavedShot(shot);
    reportBaseline.current?.(shot);
  }, []);
  useEffect(() => {
    report.current({ cameraLive, micConfirmed: microphone && micConfirmed, baselineSaved: camera && baselineSaved });
  }, [camera, microphone, cameraLive, micConfirmed, baselineSaved]);

  if (!camera && !microphone) return null;
  return (
    <div className="media-checks">
      {camera && <CameraCheck {...cameraStream} video={video} saved={savedShot} taking={taking} />}
      {microphone && <MicrophoneCheck {...microphoneStream} confirmed={micConfirmed} onConfirm={setMicConfirmed} />}
      {camera && <BaselineCheck attemptId={attemptId} cameraLive={cameraLive} video={video} onSaved={baselineSavedAs} onTaking={setTaking} />}
    </div>
  );
}
