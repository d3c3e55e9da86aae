// Contract of the face detector; the worker behind it is being built (see the exam set-up work).
import type { GazeCalibration } from "../model";

export interface FacePrediction {
  topLeft: [number, number];
  bottomRight: [number, number];
  landmarks: number[][];
  probability: number;
}

export type LoadAnswer = { ok: true; backend: string } | { ok: false; error: string };
export type DetectAnswer = { skipped: true } | { skipped?: false; faces: number; predictions: FacePrediction[] };

export interface HeadPose {
  yaw: number;
  pitch: number;
  roll: number;
}

export interface FaceDetector {
  load(timeoutMs?: number): Promise<LoadAnswer>;
  detect(image: ImageData, timeoutMs?: number): Promise<DetectAnswer>;
  // Milliseconds of one detection, −1 on failure.
  benchmark(image: ImageData, timeoutMs?: number): Promise<number>;
  dispose(): void;
}

export function createFaceDetector(): FaceDetector {
  const missing = () => Promise.reject(new Error("face detection is not built yet"));
  return { load: missing, detect: missing, benchmark: missing, dispose: () => undefined };
}

// The head's angles in degrees, against the student's calibration.
export function headPose(_prediction: FacePrediction, _calibration: GazeCalibration): HeadPose | null {
  return null;
}

export function calibrationOf(_prediction: FacePrediction | null): GazeCalibration | null {
  return null;
}
