// A camera stream shown in a <video> element, and let go again the one way the web view survives.
//
// Without a GPU the web view draws each video frame on the page's main thread, and the player's streaming
// thread waits inside its video sink until that draw has happened. Pausing the player, or ending a track
// the player still reads, blocks the main thread on a lock that waiting streaming thread holds: the page's
// process hangs for good and the next page never loads ("Opening…"). Clearing the element's source instead
// tears the player down, which first releases a frame waiting to be drawn. So a preview is never paused:
// its source is cleared, before its page goes (pagehide) and before its component leaves (a layout
// cleanup, which runs before the passive cleanups that stop the stream's tracks and before React removes
// the element, whose removal would pause it).
import { useLayoutEffect, type RefObject } from "react";

// Lets go of what `video` shows. Safe to call on an element that shows nothing.
export function releasePreview(video: HTMLVideoElement): void {
  if (video.srcObject !== null) video.srcObject = null;
}

// Shows `stream` in `video`, playing; nothing changes when it already shows that stream.
export function showPreview(video: HTMLVideoElement, stream: MediaStream): void {
  if (video.srcObject === stream) return;
  video.srcObject = stream;
  video.play().catch(() => undefined); // a muted inline preview: only a stream torn down refuses
}

// Shows `stream` (or nothing while null) in the element `video` refers to, and releases it when the stream
// changes, the component unmounts or the page is left.
export function useStreamPreview(video: RefObject<HTMLVideoElement | null>, stream: MediaStream | null): void {
  useLayoutEffect(() => {
    const element = video.current;
    if (!element || !stream) return;
    showPreview(element, stream);
    const leave = () => releasePreview(element);
    window.addEventListener("pagehide", leave);
    return () => {
      window.removeEventListener("pagehide", leave);
      releasePreview(element);
    };
  }, [video, stream]);
}
