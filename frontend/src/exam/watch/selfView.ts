// The student's own picture beside the questions: a small still of the camera, redrawn a few times a
// second. The web view draws a shown <video> of the camera at every frame (15 a second), and each of those
// draws repaints the window in the web view and again in the program; a student only needs to see that
// they are framed. So the camera plays in a video that is never rendered, which costs the page nothing per
// frame, and the picture is copied from it into a small canvas at this pace, while the student can see it.
import { useEffect, type RefObject } from "react";

export const SELF_VIEW_MS = 500;

// HAVE_CURRENT_DATA: the element has a picture to copy.
const HAS_PICTURE = 2;

export interface Crop {
  sx: number;
  sy: number;
  sw: number;
  sh: number;
}

// The middle part of a `width` × `height` picture that fills a `toWidth` × `toHeight` view without being
// stretched (what `object-fit: cover` shows).
export function coverCrop(width: number, height: number, toWidth: number, toHeight: number): Crop {
  const scale = Math.max(toWidth / width, toHeight / height);
  const sw = toWidth / scale;
  const sh = toHeight / scale;
  return { sx: (width - sw) / 2, sy: (height - sh) / 2, sw, sh };
}

// Copies the video's current picture into the canvas; false while the video has none.
export function drawSelfView(canvas: HTMLCanvasElement, video: HTMLVideoElement): boolean {
  if (video.readyState < HAS_PICTURE || video.videoWidth === 0 || video.videoHeight === 0) return false;
  const context = canvas.getContext("2d");
  if (!context) return false;
  const { sx, sy, sw, sh } = coverCrop(video.videoWidth, video.videoHeight, canvas.width, canvas.height);
  context.drawImage(video, sx, sy, sw, sh, 0, 0, canvas.width, canvas.height);
  return true;
}

function clear(canvas: HTMLCanvasElement): void {
  canvas.getContext("2d")?.clearRect(0, 0, canvas.width, canvas.height);
}

// Redraws the picture from `video` every SELF_VIEW_MS while `drawing`; without a camera the picture is
// cleared, so a camera that went away never stays on screen as a still of the student.
export function useSelfView(
  picture: RefObject<HTMLCanvasElement | null>,
  video: RefObject<HTMLVideoElement | null>,
  hasCamera: boolean,
  drawing: boolean,
): void {
  useEffect(() => {
    const canvas = picture.current;
    if (canvas && !hasCamera) clear(canvas);
  }, [picture, hasCamera]);

  useEffect(() => {
    if (!hasCamera || !drawing) return;
    const draw = () => {
      const canvas = picture.current;
      const source = video.current;
      if (canvas && source) drawSelfView(canvas, source);
    };
    draw();
    const timer = setInterval(draw, SELF_VIEW_MS);
    return () => clearInterval(timer);
  }, [picture, video, hasCamera, drawing]);
}
