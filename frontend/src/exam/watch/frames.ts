// Copies of the camera picture, taken from the watch's own video element.
import { SAMPLE_HEIGHT, SAMPLE_WIDTH } from "./readings";
import type { Frames } from "./watcher";

// HAVE_CURRENT_DATA: the element has a picture to copy.
const HAS_PICTURE = 2;

export function videoFrames(video: () => HTMLVideoElement | null): Frames {
  const small = document.createElement("canvas");
  const large = document.createElement("canvas");
  const copy = (canvas: HTMLCanvasElement, width: number, height: number): ImageData | null => {
    const element = video();
    if (!element || element.readyState < HAS_PICTURE || element.videoWidth === 0) return null;
    const w = width || element.videoWidth;
    const h = height || element.videoHeight;
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    if (!context) return null;
    context.drawImage(element, 0, 0, w, h);
    return context.getImageData(0, 0, w, h);
  };
  return { sample: () => copy(small, SAMPLE_WIDTH, SAMPLE_HEIGHT), full: () => copy(large, 0, 0) };
}
