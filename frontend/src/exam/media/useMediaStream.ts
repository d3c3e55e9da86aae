// The camera or microphone stream of an exam view: requested while enabled, requested again when the
// device goes away (a track that ends), and stopped when the view leaves.
import { useCallback, useEffect, useRef, useState } from "react";
import { openDevice, type MediaKind } from "../../services/deviceTries";

// The camera as the exam records it: 640 × 480 at 15 frames a second.
export const CAMERA_CONSTRAINTS: MediaStreamConstraints = {
  video: { width: { ideal: 640 }, height: { ideal: 480 }, frameRate: { ideal: 15 } },
  audio: false,
};
export const MICROPHONE_CONSTRAINTS: MediaStreamConstraints = { audio: true, video: false };

// How long to wait before asking again for a device that went away or refused.
export const REQUEST_AGAIN_MS = 2_000;

export interface MediaStreamState {
  stream: MediaStream | null;
  live: boolean;
  error: string | null;
  retry: () => void;
}

function isLive(stream: MediaStream | null): boolean {
  return !!stream && stream.getTracks().some((track) => track.readyState === "live");
}

export function useMediaStream(kind: MediaKind, enabled: boolean): MediaStreamState {
  const [stream, setStream] = useState<MediaStream | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  const retry = useCallback(() => setRound((n) => n + 1), []);
  const current = useRef<MediaStream | null>(null);

  useEffect(() => {
    if (!enabled) return;
    let cancelled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const askAgainLater = () => {
      if (!cancelled) timer = setTimeout(() => setRound((n) => n + 1), REQUEST_AGAIN_MS);
    };
    const constraints = kind === "camera" ? CAMERA_CONSTRAINTS : MICROPHONE_CONSTRAINTS;
    // Through the window's one opening, so that the dashboard and the readiness page read what the exam found.
    openDevice(kind, constraints)
      .then((got) => {
        if (cancelled) {
          got.getTracks().forEach((track) => track.stop());
          return;
        }
        current.current = got;
        setStream(got);
        setError(null);
        // A device unplugged mid-exam ends its track: drop the stream and ask for the device again.
        for (const track of got.getTracks()) {
          track.addEventListener("ended", () => {
            if (cancelled || current.current !== got) return;
            current.current = null;
            setStream(null);
            askAgainLater();
          });
        }
      })
      .catch((reason: unknown) => {
        if (cancelled) return;
        setError(reason instanceof Error ? reason.message : String(reason));
        askAgainLater();
      });
    return () => {
      cancelled = true;
      if (timer) clearTimeout(timer);
      current.current?.getTracks().forEach((track) => track.stop());
      current.current = null;
      setStream(null);
    };
  }, [kind, enabled, round]);

  return { stream, live: isLive(stream), error, retry };
}
