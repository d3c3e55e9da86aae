// The watch's preview plays only while the student can see it: a paused video draws nothing, and the
// camera still reaches the recorders through its own stream. A scan wants a current picture all the same,
// so it plays a paused preview until its next frame and pauses it again once the scan is done.
import { useCallback, useEffect, useRef, type RefObject } from "react";

// How long a scan waits for the next frame of a preview it started; a camera without frames then gives an
// empty reading, as it would while playing.
export const FRAME_WAIT_MS = 1_000;

// Resolves at the element's next frame, or after FRAME_WAIT_MS.
function nextFrame(element: HTMLVideoElement): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, FRAME_WAIT_MS);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    if (typeof element.requestVideoFrameCallback === "function") element.requestVideoFrameCallback(done);
    else element.addEventListener("timeupdate", done, { once: true });
  });
}

function setPlaying(element: HTMLVideoElement, on: boolean): void {
  if (on && element.paused) element.play().catch(() => undefined); // a muted inline video: only a torn-down stream refuses
  else if (!on && !element.paused) element.pause();
}

// Answers `hold`: it makes sure the preview shows a current frame and resolves with the release that ends
// the hold once the scan has read it.
export function usePreview(video: RefObject<HTMLVideoElement | null>, stream: MediaStream | null, seen: boolean) {
  const holds = useRef(0);
  const seenNow = useRef(seen);

  useEffect(() => {
    const element = video.current;
    if (!element) return;
    element.srcObject = stream;
  }, [video, stream]);

  useEffect(() => {
    seenNow.current = seen;
    const element = video.current;
    if (element && stream) setPlaying(element, seen || holds.current > 0);
  }, [video, stream, seen]);

  return useCallback(async (): Promise<() => void> => {
    const element = video.current;
    if (!element || !element.srcObject || !element.paused) return () => undefined;
    holds.current += 1;
    setPlaying(element, true);
    await nextFrame(element);
    return () => {
      holds.current -= 1;
      if (holds.current === 0 && !seenNow.current) setPlaying(element, false);
    };
  }, [video]);
}
