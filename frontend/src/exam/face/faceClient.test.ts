// The page's side of the face worker on a fake worker: replies matched by id, each call's time limit, a
// late reply dropped, and a worker that stops failing the calls that wait on it.
import { afterEach, describe, expect, it, vi } from "vitest";
import { createFaceDetector, modelUrlOf, type WorkerPort } from "./faceClient";
import type { WorkerReply, WorkerRequest } from "./protocol";

const IMAGE = { data: new Uint8ClampedArray(4), width: 1, height: 1 } as ImageData;

class FakeWorker implements WorkerPort {
  readonly received: WorkerRequest[] = [];
  terminated = false;
  private onMessage: (event: MessageEvent<WorkerReply>) => void = () => undefined;
  private onError: (event: Event) => void = () => undefined;
  // Answers each request at once unless the test holds it back.
  answer: ((request: WorkerRequest) => Omit<WorkerReply, "id"> | null) | null = null;

  postMessage(message: WorkerRequest) {
    this.received.push(message);
    const reply = this.answer?.(message);
    if (reply) queueMicrotask(() => this.reply({ ...reply, id: message.id } as WorkerReply));
  }
  addEventListener(type: "message" | "error", listener: (event: never) => void) {
    if (type === "message") this.onMessage = listener as (event: MessageEvent<WorkerReply>) => void;
    else this.onError = listener as (event: Event) => void;
  }
  terminate() {
    this.terminated = true;
  }
  reply(reply: WorkerReply) {
    this.onMessage({ data: reply } as MessageEvent<WorkerReply>);
  }
  crash(message: string) {
    this.onError({ message } as unknown as Event);
  }
}

function detectorOn(worker: FakeWorker) {
  let started = 0;
  const detector = createFaceDetector({
    createWorker: () => {
      started++;
      return worker;
    },
    modelUrl: "ovaro://localhost/face-model/model.json",
  });
  return { detector, started: () => started };
}

afterEach(() => {
  vi.useRealTimers();
});

it("builds the model's address from the page's origin", () => {
  expect(modelUrlOf("ovaro://localhost")).toBe("ovaro://localhost/face-model/model.json");
});

it("starts one worker on first use and asks for one face with the model's address", async () => {
  const worker = new FakeWorker();
  worker.answer = (request) => (request.type === "load" ? { type: "loaded", ok: true, backend: "webgl" } : { type: "benchmark-result", timeMs: 42 });
  const { detector, started } = detectorOn(worker);
  expect(started()).toBe(0);
  expect(await detector.load()).toEqual({ ok: true, backend: "webgl" });
  expect(await detector.benchmark(IMAGE)).toBe(42);
  expect(started()).toBe(1);
  expect(worker.received[0]).toEqual({ id: 1, type: "load", modelUrl: "ovaro://localhost/face-model/model.json", maxFaces: 1 });
  expect(worker.received[1].id).toBe(2);
  detector.dispose();
  expect(worker.terminated).toBe(true);
});

describe("answers", () => {
  it.each([
    { name: "a failed load", reply: { type: "loaded", ok: false, error: "no model" }, call: "load", expected: { ok: false, error: "no model" } },
    { name: "a skipped detection", reply: { type: "result", skipped: true }, call: "detect", expected: { skipped: true } },
    {
      name: "faces",
      reply: { type: "result", faces: 1, predictions: [{ topLeft: [0, 0], bottomRight: [1, 1], landmarks: [], probability: 0.9 }] },
      call: "detect",
      expected: { faces: 1, predictions: [{ topLeft: [0, 0], bottomRight: [1, 1], landmarks: [], probability: 0.9 }] },
    },
    { name: "a failed benchmark", reply: { type: "benchmark-result", timeMs: -1 }, call: "benchmark", expected: -1 },
  ] as const)("$name", async ({ reply, call, expected }) => {
    const worker = new FakeWorker();
    worker.answer = () => reply as Omit<WorkerReply, "id">;
    const { detector } = detectorOn(worker);
    const answer = call === "load" ? detector.load() : call === "detect" ? detector.detect(IMAGE) : detector.benchmark(IMAGE);
    expect(await answer).toEqual(expected);
  });

  it("a detection the worker could not run rejects with its error", async () => {
    const worker = new FakeWorker();
    worker.answer = () => ({ type: "result", error: "out of memory" });
    await expect(detectorOn(worker).detector.detect(IMAGE)).rejects.toThrow("out of memory");
  });
});

describe("time limits", () => {
  it("a load past its limit fails, a benchmark past its limit is −1, a detection past its limit rejects", async () => {
    vi.useFakeTimers();
    const worker = new FakeWorker(); // never answers
    const { detector } = detectorOn(worker);
    const load = detector.load(10_000);
    const benchmark = detector.benchmark(IMAGE, 8_000);
    const detect = detector.detect(IMAGE, 8_000);
    const detectFailure = expect(detect).rejects.toThrow("did not answer within 8 s");
    await vi.advanceTimersByTimeAsync(7_999);
    worker.reply({ id: 99, type: "benchmark-result", timeMs: 5 }); // another call's reply changes nothing
    await vi.advanceTimersByTimeAsync(1);
    expect(await benchmark).toBe(-1);
    await detectFailure;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(await load).toEqual({ ok: false, error: "The face detector did not answer within 10 s" });
  });

  it("a reply after the limit is dropped and the next call gets its own reply", async () => {
    vi.useFakeTimers();
    const worker = new FakeWorker();
    const { detector } = detectorOn(worker);
    const late = detector.benchmark(IMAGE, 1_000);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(await late).toBe(-1);
    worker.reply({ id: 1, type: "benchmark-result", timeMs: 900 });
    const next = detector.benchmark(IMAGE, 1_000);
    worker.reply({ id: 2, type: "benchmark-result", timeMs: 120 });
    expect(await next).toBe(120);
  });
});

it("a worker that stops fails every call waiting on it", async () => {
  const worker = new FakeWorker();
  const { detector } = detectorOn(worker);
  const detect = detector.detect(IMAGE);
  const load = detector.load();
  worker.crash("script error");
  await expect(detect).rejects.toThrow("The face detector stopped: script error");
  expect(await load).toEqual({ ok: false, error: "The face detector stopped: script error" });
});

it("a worker that cannot be started fails the call instead of hanging", async () => {
  const detector = createFaceDetector({
    createWorker: () => {
      throw new Error("workers are not available");
    },
    modelUrl: "ovaro://localhost/face-model/model.json",
  });
  expect(await detector.load()).toEqual({ ok: false, error: "workers are not available" });
  expect(await detector.benchmark(IMAGE)).toBe(-1);
});
