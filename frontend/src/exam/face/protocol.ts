// The messages between the page and the face-detection worker. Every request carries a numeric id that
// its reply echoes, so that the page can match replies to calls and drop those it stopped waiting for.

export interface FacePrediction {
  topLeft: [number, number];
  bottomRight: [number, number];
  // The detector's six points in image pixels: the student's right eye, left eye, nose tip, mouth, right
  // ear and left ear (the right ones on the image's left for a camera that does not mirror).
  landmarks: number[][];
  probability: number;
}

export type WorkerRequest =
  | { id: number; type: "load"; modelUrl: string; maxFaces: number }
  | { id: number; type: "detect"; imageData: ImageData }
  | { id: number; type: "benchmark"; imageData: ImageData };

export type WorkerReply =
  | { id: number; type: "loaded"; ok: true; backend: string }
  | { id: number; type: "loaded"; ok: false; error: string }
  | { id: number; type: "result"; skipped: true }
  | { id: number; type: "result"; faces: number; predictions: FacePrediction[] }
  | { id: number; type: "result"; error: string }
  | { id: number; type: "benchmark-result"; timeMs: number };

// Where the build puts the face model, beside the pages.
export const MODEL_PATH = "/face-model/model.json";

// The detector's faces below this probability are not faces.
export const MIN_PROBABILITY = 0.5;
