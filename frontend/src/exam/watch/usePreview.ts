// The watch's video, which the student's picture is copied from, plays only while the student can see the
// picture: without its source a video decodes nothing, and the camera still reaches the recorders through
// its own stream. A scan wants a current picture all the
// same, so it gives a hidden preview its source until the next frame and lets it go again once the scan is
// done. The preview is never paused: a pause can hang the web view for good (see useStreamPreview), so it is
// shown by setting its source and let go by clearing it, also when the exam view goes or the page is left.
import { useCallback, useLayoutEffect, useRef, type RefObject } from "react";
import { releasePreview, showPreview } from "../../hooks/useStreamPreview";

// How long a scan waits for the next frame of a preview it started; a camera without frames then gives an
// empty reading, as it would while shown.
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

// Answers `hold`: it makes sure the preview shows a current frame and resolves with the release that ends
// the hold once the scan has read it.
export function usePreview(video: RefObject<HTMLVideoElement | null>, stream: MediaStream | null, seen: boolean) {
  const holds = useRef(0);
  const seenNow = useRef(seen);
  const streamNow = useRef(stream);
  seenNow.current = seen;
  streamNow.current = stream;

  // A layout effect: its cleanup lets the preview go before the stream's owner stops the tracks and before
  // React removes the element.
  useLayoutEffect(() => {
    const element = video.current;
    if (!element || !stream) return;
    if (seen || holds.current > 0) showPreview(element, stream);
    else releasePreview(element);
    const leave = () => releasePreview(element);
    window.addEventListener("pagehide", leave);
    return () => window.removeEventListener("pagehide", leave);
  }, [video, stream, seen]);

  // The exam view goes: the preview is let go before anything else of the view.
  useLayoutEffect(() => {
    const element = video.current;
    return () => {
      if (element) releasePreview(element);
    };
  }, [video]);

  return useCallback(async (): Promise<() => void> => {
    const element = video.current;
    const current = streamNow.current;
    if (!element || !current || element.srcObject === current) return () => undefined;
    holds.current += 1;
    showPreview(element, current);
    await nextFrame(element);
    return () => {
      holds.current -= 1;
      if (holds.current === 0 && !seenNow.current) releasePreview(element);
    };
  }, [video]);
}
