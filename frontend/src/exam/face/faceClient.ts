// The page's side of the face-detection worker: one worker per detector, started on first use, with a
// time limit on every call. A call that runs out of time is answered as a failure; the worker's late
// reply is dropped.
import type { FacePrediction, WorkerReply, WorkerRequest } from "./protocol";
import { MODEL_PATH } from "./protocol";

export type { FacePrediction } from "./protocol";
export { calibrationOf, headPose, type HeadPose } from "./pose";

export type LoadAnswer = { ok: true; backend: string } | { ok: false; error: string };
export type DetectAnswer = { skipped: true } | { skipped?: false; faces: number; predictions: FacePrediction[] };

export interface FaceDetector {
  load(timeoutMs?: number): Promise<LoadAnswer>;
  detect(image: ImageData, timeoutMs?: number): Promise<DetectAnswer>;
  // Milliseconds of one detection, −1 on failure.
  benchmark(image: ImageData, timeoutMs?: number): Promise<number>;
  dispose(): void;
}

// What the detector needs of a worker; tests hand in their own.
export interface WorkerPort {
  postMessage(message: WorkerRequest): void;
  addEventListener(type: "message", listener: (event: MessageEvent<WorkerReply>) => void): void;
  addEventListener(type: "error", listener: (event: Event) => void): void;
  terminate(): void;
}

export interface FaceDetectorOptions {
  createWorker?: () => WorkerPort;
  modelUrl?: string;
}

const DEFAULT_LIMIT_MS = 10_000;

function startWorker(): WorkerPort {
  return new Worker(new URL("./face.worker.ts", import.meta.url), { type: "module", name: "face-detector" }) as WorkerPort;
}

export function modelUrlOf(origin: string): string {
  return new URL(MODEL_PATH, origin).href;
}

type Request = WorkerRequest extends infer R ? (R extends { id: number } ? Omit<R, "id"> : never) : never;

export function createFaceDetector(options: FaceDetectorOptions = {}): FaceDetector {
  let worker: WorkerPort | null = null;
  let nextId = 1;
  const waiting = new Map<number, { resolve: (reply: WorkerReply) => void; reject: (reason: Error) => void }>();

  function failAll(reason: Error) {
    for (const { reject } of waiting.values()) reject(reason);
    waiting.clear();
  }

  function port(): WorkerPort {
    if (worker) return worker;
    const started = (options.createWorker ?? startWorker)();
    started.addEventListener("message", (event) => {
      const reply = event.data;
      const call = waiting.get(reply?.id);
      if (!call) return;
      waiting.delete(reply.id);
      call.resolve(reply);
    });
    // A worker that cannot start or crashes answers nothing more: every waiting call fails now.
    started.addEventListener("error", (event) => {
      const text = (event as ErrorEvent).message;
      failAll(new Error(text ? `The face detector stopped: ${text}` : "The face detector stopped"));
    });
    worker = started;
    return started;
  }

  function send(request: Request, timeoutMs: number): Promise<WorkerReply> {
    const id = nextId++;
    return new Promise<WorkerReply>((resolve, reject) => {
      const timer = setTimeout(() => {
        waiting.delete(id);
        reject(new Error(`The face detector did not answer within ${Math.round(timeoutMs / 1000)} s`));
      }, timeoutMs);
      const settle = <T>(done: (value: T) => void) => (value: T) => {
        clearTimeout(timer);
        done(value);
      };
      waiting.set(id, { resolve: settle(resolve), reject: settle(reject) });
      try {
        port().postMessage({ ...request, id } as WorkerRequest);
      } catch (reason) {
        waiting.delete(id);
        clearTimeout(timer);
        reject(reason instanceof Error ? reason : new Error(String(reason)));
      }
    });
  }

  return {
    async load(timeoutMs = DEFAULT_LIMIT_MS) {
      const modelUrl = options.modelUrl ?? modelUrlOf(window.location.origin);
      try {
        const reply = await send({ type: "load", modelUrl, maxFaces: 1 }, timeoutMs);
        if (reply.type !== "loaded") return { ok: false, error: "The face detector gave an unexpected answer" };
        return reply.ok ? { ok: true, backend: reply.backend } : { ok: false, error: reply.error };
      } catch (reason) {
        return { ok: false, error: reason instanceof Error ? reason.message : String(reason) };
      }
    },
    async detect(imageData, timeoutMs = DEFAULT_LIMIT_MS) {
      const reply = await send({ type: "detect", imageData }, timeoutMs);
      if (reply.type !== "result") throw new Error("The face detector gave an unexpected answer");
      if ("skipped" in reply) return { skipped: true };
      if ("error" in reply) throw new Error(reply.error);
      return { faces: reply.faces, predictions: reply.predictions };
    },
    async benchmark(imageData, timeoutMs = DEFAULT_LIMIT_MS) {
      try {
        const reply = await send({ type: "benchmark", imageData }, timeoutMs);
        return reply.type === "benchmark-result" ? reply.timeMs : -1;
      } catch {
        return -1;
      }
    },
    dispose() {
      failAll(new Error("The face detector was closed"));
      worker?.terminate();
      worker = null;
    },
  };
}
