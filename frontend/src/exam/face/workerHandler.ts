// What the face-detection worker does with each message, apart from the worker's own plumbing, so that
// it can be driven directly with any model.
import { MIN_PROBABILITY, type FacePrediction, type WorkerReply, type WorkerRequest } from "./protocol";

export interface FaceModel {
  // Loads the model; answers the name of the computing backend it runs on.
  load(modelUrl: string, maxFaces: number): Promise<string>;
  detect(image: ImageData): Promise<FacePrediction[]>;
}

function message(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

// Answers one message at a time, in the order they came: the model is never asked two things at once.
export function createWorkerHandler(model: FaceModel, now: () => number = () => performance.now()) {
  let loaded = false;
  let queue: Promise<unknown> = Promise.resolve();

  async function answer(request: WorkerRequest): Promise<WorkerReply> {
    const { id } = request;
    switch (request.type) {
      case "load":
        try {
          const backend = await model.load(request.modelUrl, request.maxFaces);
          loaded = true;
          return { id, type: "loaded", ok: true, backend };
        } catch (reason) {
          loaded = false;
          return { id, type: "loaded", ok: false, error: message(reason) };
        }
      case "detect": {
        if (!loaded) return { id, type: "result", skipped: true };
        try {
          const predictions = (await model.detect(request.imageData)).filter((face) => face.probability >= MIN_PROBABILITY);
          return { id, type: "result", faces: predictions.length, predictions };
        } catch (reason) {
          return { id, type: "result", error: message(reason) };
        }
      }
      case "benchmark": {
        if (!loaded) return { id, type: "benchmark-result", timeMs: -1 };
        try {
          const started = now();
          await model.detect(request.imageData);
          return { id, type: "benchmark-result", timeMs: now() - started };
        } catch {
          return { id, type: "benchmark-result", timeMs: -1 };
        }
      }
    }
  }

  return function handle(request: WorkerRequest): Promise<WorkerReply> {
    const reply = queue.then(() => answer(request));
    queue = reply.catch(() => undefined);
    return reply;
  };
}
