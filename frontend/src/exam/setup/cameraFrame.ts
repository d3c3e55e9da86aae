// Pictures from the camera preview: a copy scaled for the detector, and the full-size JPEG photo.
import { DETECT_SIZE, scaledSize, type Frame } from "./baseline";

export const PHOTO_QUALITY = 0.8;

function canvasOf(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

// Null while the preview shows no picture yet.
export function grabFrame(video: HTMLVideoElement | null): Frame | null {
  if (!video || video.videoWidth === 0 || video.videoHeight === 0) return null;
  const full = { width: video.videoWidth, height: video.videoHeight };
  const small = scaledSize(full.width, full.height, DETECT_SIZE);
  const context = canvasOf(small.width, small.height).getContext("2d", { willReadFrequently: true });
  if (!context) return null;
  context.drawImage(video, 0, 0, small.width, small.height);
  const image = context.getImageData(0, 0, small.width, small.height);
  // The photo is taken at the same moment as the detector's copy, at the camera's own size.
  const photoCanvas = canvasOf(full.width, full.height);
  photoCanvas.getContext("2d")?.drawImage(video, 0, 0, full.width, full.height);
  return { image, photo: () => photoCanvas.toDataURL("image/jpeg", PHOTO_QUALITY) };
}
