// The face worker's answers, driven directly with a fake model: ids echoed, faces below the probability
// limit dropped, "skipped" without a model, −1 for a benchmark that cannot run, one request at a time.
import { describe, expect, it } from "vitest";
import type { FacePrediction, WorkerRequest } from "./protocol";
import { createWorkerHandler, type FaceModel } from "./workerHandler";

const IMAGE = { data: new Uint8ClampedArray(4), width: 1, height: 1 } as ImageData;
const load = (id = 1, modelUrl = "ovaro://localhost/face-model/model.json"): WorkerRequest => ({ id, type: "load", modelUrl, maxFaces: 1 });
const detect = (id: number): WorkerRequest => ({ id, type: "detect", imageData: IMAGE });
const benchmark = (id: number): WorkerRequest => ({ id, type: "benchmark", imageData: IMAGE });

function face(probability: number): FacePrediction {
  return { topLeft: [1, 2], bottomRight: [3, 4], landmarks: [[1, 1]], probability };
}

function fakeModel(overrides: Partial<FaceModel> = {}): FaceModel & { loads: Array<[string, number]> } {
  const loads: Array<[string, number]> = [];
  return {
    loads,
    load: async (url, maxFaces) => {
      loads.push([url, maxFaces]);
      return "cpu";
    },
    detect: async () => [],
    ...overrides,
  };
}

describe("load", () => {
  it("answers the backend and hands the model its address and face count", async () => {
    const model = fakeModel();
    const handle = createWorkerHandler(model);
    expect(await handle(load(41))).toEqual({ id: 41, type: "loaded", ok: true, backend: "cpu" });
    expect(model.loads).toEqual([["ovaro://localhost/face-model/model.json", 1]]);
  });

  it("answers the model's error, and the worker then has no model", async () => {
    let fail = false;
    const handle = createWorkerHandler(
      fakeModel({
        load: async () => {
          if (fail) throw new Error("no such model");
          return "webgl";
        },
        detect: async () => [face(0.9)],
      }),
    );
    await handle(load(1));
    fail = true;
    expect(await handle(load(2, "ovaro://localhost/nowhere/model.json"))).toEqual({ id: 2, type: "loaded", ok: false, error: "no such model" });
    expect(await handle(detect(3))).toEqual({ id: 3, type: "result", skipped: true });
    expect(await handle(benchmark(4))).toEqual({ id: 4, type: "benchmark-result", timeMs: -1 });
  });
});

describe("detect", () => {
  it("is skipped while no model is loaded", async () => {
    const handle = createWorkerHandler(fakeModel({ detect: async () => [face(0.9)] }));
    expect(await handle(detect(5))).toEqual({ id: 5, type: "result", skipped: true });
  });

  it.each([
    { name: "no face", found: [], kept: [] },
    { name: "a face just at the limit is kept", found: [0.5], kept: [0.5] },
    { name: "a face just below the limit is dropped", found: [0.4999], kept: [] },
    { name: "only the likely faces count", found: [0.97, 0.2, 0.61], kept: [0.97, 0.61] },
  ])("$name", async ({ found, kept }) => {
    const handle = createWorkerHandler(fakeModel({ detect: async () => found.map(face) }));
    await handle(load());
    expect(await handle(detect(9))).toEqual({ id: 9, type: "result", faces: kept.length, predictions: kept.map(face) });
  });

  it("answers the model's failure as an error", async () => {
    const handle = createWorkerHandler(
      fakeModel({
        detect: async () => {
          throw new Error("out of memory");
        },
      }),
    );
    await handle(load());
    expect(await handle(detect(6))).toEqual({ id: 6, type: "result", error: "out of memory" });
  });
});

describe("benchmark", () => {
  it("answers the time of one detection by the worker's clock", async () => {
    let clock = 1_000;
    const handle = createWorkerHandler(
      fakeModel({
        detect: async () => {
          clock += 87.5;
          return [];
        },
      }),
      () => clock,
    );
    await handle(load());
    expect(await handle(benchmark(12))).toEqual({ id: 12, type: "benchmark-result", timeMs: 87.5 });
  });

  it("answers −1 when the detection fails", async () => {
    const handle = createWorkerHandler(
      fakeModel({
        detect: async () => {
          throw new Error("lost context");
        },
      }),
    );
    await handle(load());
    expect(await handle(benchmark(13))).toEqual({ id: 13, type: "benchmark-result", timeMs: -1 });
  });
});

it("answers one request at a time: a detection sent while the model loads waits for the model", async () => {
  let finishLoad: (backend: string) => void = () => undefined;
  const order: string[] = [];
  const handle = createWorkerHandler(
    fakeModel({
      load: () =>
        new Promise<string>((resolve) => {
          finishLoad = resolve;
        }),
      detect: async () => {
        order.push("detect");
        return [face(0.8)];
      },
    }),
  );
  const loading = handle(load(1));
  const detecting = handle(detect(2));
  await Promise.resolve();
  expect(order).toEqual([]);
  finishLoad("webgl");
  expect(await loading).toEqual({ id: 1, type: "loaded", ok: true, backend: "webgl" });
  expect(await detecting).toEqual({ id: 2, type: "result", faces: 1, predictions: [face(0.8)] });
});
