// The face model the worker runs: the detector of the bundled face library, on WebGL where the web view
// offers it inside a worker, else on the CPU. Only the detector is used: its six points are enough for
// the head's angles, and the mesh, iris and expression models would only add time and size.
import { Human, type Config } from "@vladmandic/human";
import type { FacePrediction } from "./protocol";
import type { FaceModel } from "./workerHandler";

function webglAvailable(): boolean {
  try {
    if (typeof OffscreenCanvas === "undefined") return false;
    const canvas = new OffscreenCanvas(1, 1);
    return !!(canvas.getContext("webgl2") ?? canvas.getContext("webgl"));
  } catch {
    return false;
  }
}

function configFor(modelUrl: string, maxFaces: number, backend: string): Partial<Config> {
  const slash = modelUrl.lastIndexOf("/");
  const off = { enabled: false };
  return {
    backend: backend as Config["backend"],
    modelBasePath: modelUrl.slice(0, slash + 1),
    debug: false,
    // The model comes from the pages' own files each time; a copy kept in the web view's storage could
    // answer for another path.
    cacheModels: false,
    validateModels: false,
    async: true,
    warmup: "none",
    // Every image is its own: no results carried over from an earlier image.
    cacheSensitivity: 0,
    skipAllowed: false,
    filter: { ...off },
    gesture: { ...off },
    body: { ...off },
    hand: { ...off },
    object: { ...off },
    segmentation: { ...off },
    face: {
      enabled: true,
      detector: {
        modelPath: modelUrl.slice(slash + 1),
        rotation: false,
        maxDetected: maxFaces,
        skipFrames: 0,
        skipTime: 0,
        minConfidence: 0.2,
        iouThreshold: 0.1,
        // The face's own box, not the enlarged crop the library hands to its other models.
        scale: 1,
        mask: false,
        return: false,
      },
      mesh: { ...off },
      attention: { ...off },
      iris: { ...off },
      emotion: { ...off },
      description: { ...off },
      antispoof: { ...off },
      liveness: { ...off },
    },
  } as Partial<Config>;
}

// ImageData as the library's input: a [1, height, width, 3] tensor of the RGB values (alpha dropped).
function rgbOf(image: ImageData): Float32Array {
  const { data, width, height } = image;
  const rgb = new Float32Array(width * height * 3);
  for (let pixel = 0, out = 0; pixel < data.length; pixel += 4) {
    rgb[out++] = data[pixel];
    rgb[out++] = data[pixel + 1];
    rgb[out++] = data[pixel + 2];
  }
  return rgb;
}

export function createHumanModel(): FaceModel {
  let human: Human | null = null;

  async function start(modelUrl: string, maxFaces: number, backend: string): Promise<Human> {
    const instance = new Human(configFor(modelUrl, maxFaces, backend));
    await instance.load();
    // The library keeps a model whose files could not be read (it only logs the failure), and asking it
    // to detect then never answers: a model that was read has its graph executor.
    const detector = instance.models.models.blazeface as unknown as { executor?: unknown } | null | undefined;
    if (!detector?.executor) throw new Error(`The face model could not be loaded from ${modelUrl}`);
    return instance;
  }

  return {
    async load(modelUrl, maxFaces) {
      human = null;
      const first = webglAvailable() ? "webgl" : "cpu";
      try {
        human = await start(modelUrl, maxFaces, first);
      } catch (reason) {
        if (first === "cpu") throw reason;
        human = await start(modelUrl, maxFaces, "cpu");
      }
      return human.tf.getBackend();
    },
    async detect(image) {
      if (!human) throw new Error("The face model is not loaded");
      const input = human.tf.tensor4d(rgbOf(image), [1, image.height, image.width, 3], "float32");
      try {
        const result = await human.detect(input);
        return result.face.map((face): FacePrediction => {
          const [x, y, width, height] = face.box;
          return {
            topLeft: [x, y],
            bottomRight: [x + width, y + height],
            landmarks: face.mesh.map((point) => [point[0], point[1]]),
            probability: face.boxScore,
          };
        });
      } finally {
        human.tf.dispose(input);
      }
    },
  };
}
