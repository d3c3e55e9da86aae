// The baseline photo of the set-up: a few quick looks through the camera for a face near the middle of
// the picture, keeping the photo that is stored as the student's reference, and the verdict on it.
import { saveBaselinePhoto } from "../../services/core";
import { saveActivityEvent } from "../events";
import type { FaceDetector, FacePrediction } from "../face/faceClient";
import { calibrationOf } from "../face/faceClient";
import { DEFAULT_CALIBRATION, type GazeCalibration } from "../model";
// The same darkness rule as the camera watch during the exam.
import { DARK_BELOW, meanBrightness } from "../watch/readings";

export const DETECTOR_LOAD_LIMIT_MS = 15_000;
// One look through the camera may take this long before it counts as a look without a face.
export const DETECT_LIMIT_MS = 8_000;
export const TRIES = 6;
export const TRY_GAP_MS = 350;
// A preview given its source a moment ago shows its first frame a little later, longer on a slow or busy
// computer: the first look waits for a picture up to this long before the camera counts as giving none.
export const FIRST_FRAME_LIMIT_MS = 5_000;
export const DETECT_SIZE = 320;
// A face counts as in front of the camera when its centre is at most this share of the picture's width
// (and height) away from the picture's centre.
export const CENTRE_SHARE = 0.45;

export type Verdict = "ok" | "too_dark_but_allowed" | "unconfirmed";

// One look through the camera: a small copy for the detector, and the full-size photo on request.
export interface Frame {
  image: ImageData;
  photo(): string; // a JPEG data URL
}

export interface BaselineShot {
  verdict: Verdict;
  photo: string;
  brightness: number;
  calibration: GazeCalibration;
}

export interface CaptureDeps {
  detector: FaceDetector;
  grab(): Frame | null;
  sleep(ms: number): Promise<void>;
}

// The picture's size scaled so that its longer edge is at most `limit`.
export function scaledSize(width: number, height: number, limit = DETECT_SIZE): { width: number; height: number } {
  const scale = Math.min(1, limit / Math.max(width, height, 1));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// Mean luma (0.299 R + 0.587 G + 0.114 B) of the picture, 0 to 255.
export function brightnessOf(image: ImageData): number {
  return meanBrightness(image.data);
}

export function isCentred(face: FacePrediction, width: number, height: number): boolean {
  const x = (face.topLeft[0] + face.bottomRight[0]) / 2;
  const y = (face.topLeft[1] + face.bottomRight[1]) / 2;
  return Math.abs(x - width / 2) <= CENTRE_SHARE * width && Math.abs(y - height / 2) <= CENTRE_SHARE * height;
}

export function verdictOf(centredFace: boolean, brightness: number): Verdict {
  if (centredFace) return "ok";
  return brightness < DARK_BELOW ? "too_dark_but_allowed" : "unconfirmed";
}

async function facesIn(detector: FaceDetector, image: ImageData): Promise<FacePrediction[]> {
  try {
    const answer = await detector.detect(image, DETECT_LIMIT_MS);
    return answer.skipped ? [] : answer.predictions;
  } catch {
    return []; // a look that failed is a look without a face
  }
}

// The preview's first picture, waited for up to FIRST_FRAME_LIMIT_MS; null when none came.
async function firstFrame({ grab, sleep }: Pick<CaptureDeps, "grab" | "sleep">): Promise<Frame | null> {
  let frame = grab();
  for (let waited = 0; !frame && waited < FIRST_FRAME_LIMIT_MS; waited += TRY_GAP_MS) {
    await sleep(TRY_GAP_MS);
    frame = grab();
  }
  return frame;
}

// Null when the camera gave no picture at all.
export async function captureBaseline({ detector, grab, sleep }: CaptureDeps): Promise<BaselineShot | null> {
  const loaded = await detector.load(DETECTOR_LOAD_LIMIT_MS);
  // Without a face (or without a detector) the last look's photo is offered, so a dark room still says so.
  let kept: { frame: Frame; brightness: number; face: FacePrediction | null } | null = null;
  let centred = false;
  for (let attempt = 0; attempt < TRIES && !centred; attempt++) {
    if (attempt > 0) await sleep(TRY_GAP_MS);
    const frame = attempt === 0 ? await firstFrame({ grab, sleep }) : grab();
    if (!frame) continue;
    const brightness = brightnessOf(frame.image);
    const face = loaded.ok ? ((await facesIn(detector, frame.image))[0] ?? null) : null;
    if (face || !kept?.face) kept = { frame, brightness, face };
    centred = !!face && isCentred(face, frame.image.width, frame.image.height);
    if (!loaded.ok) break; // more looks cannot find what nothing looks for
  }
  if (!kept) return null;
  return {
    verdict: verdictOf(centred, kept.brightness),
    photo: kept.frame.photo(),
    brightness: kept.brightness,
    calibration: calibrationOf(kept.face) ?? DEFAULT_CALIBRATION,
  };
}

// The Base64 text of a data URL, after its "base64," prefix.
export function base64Of(dataUrl: string): string {
  const at = dataUrl.indexOf("base64,");
  return at < 0 ? dataUrl : dataUrl.slice(at + "base64,".length);
}

export const UNCONFIRMED_DETAIL = "The setup photo was used without a confirmed face";

// The student uses the photo: a photo without a confirmed face is reported first, then stored.
export async function saveBaseline(attemptId: string, shot: BaselineShot): Promise<void> {
  if (shot.verdict !== "ok") {
    const reason = shot.verdict === "too_dark_but_allowed" ? "too_dark" : "unconfirmed";
    await saveActivityEvent(attemptId, "baseline_face_unconfirmed", UNCONFIRMED_DETAIL, { reason });
  }
  await saveBaselinePhoto({ attemptId, photoBase64: base64Of(shot.photo), calibrationJson: JSON.stringify(shot.calibration) });
}

// The set-up stores the photo before any attempt exists, under the assessment's id; the core queues an
// attempt's photo for upload when its start is confirmed. So the started attempt gets the photo (and the
// event of a photo without a confirmed face) stored again under its own id, unless they already are.
export async function carryBaselineOver(savedUnder: string, shot: BaselineShot, attemptId: string): Promise<void> {
  if (savedUnder === attemptId) return;
  await saveBaseline(attemptId, shot);
}
