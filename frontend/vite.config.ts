import { copyFile, mkdir } from "node:fs/promises";
import path from "node:path";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { ROUTES, routeFile } from "./src/routes.ts";

// Every route gets its own HTML file, a copy of index.html: the server answers a route's path with that
// file, and the application inside it shows the route the address names.
function routeFiles(): Plugin {
  return {
    name: "ovaro-route-files",
    apply: "build",
    async writeBundle(options) {
      const outDir = options.dir;
      if (!outDir) throw new Error("ovaro-route-files: the build has no output folder");
      const index = path.join(outDir, "index.html");
      for (const route of ROUTES) {
        const file = path.join(outDir, routeFile(route.path));
        if (file === index) continue;
        await mkdir(path.dirname(file), { recursive: true });
        await copyFile(index, file);
      }
    },
  };
}

// The face model ships inside its npm package; only the detector's two files are copied beside the pages,
// under the names the face worker asks for, so that the asset table carries them and nothing is fetched
// from elsewhere.
const FACE_MODEL_DIR = "node_modules/@vladmandic/human/models";
const FACE_MODEL_FILES: Array<[string, string]> = [
  ["blazeface.json", "face-model/model.json"],
  ["blazeface.bin", "face-model/blazeface.bin"],
];

function faceModelFiles(): Plugin {
  return {
    name: "ovaro-face-model",
    apply: "build",
    async writeBundle(options) {
      const outDir = options.dir;
      if (!outDir) throw new Error("ovaro-face-model: the build has no output folder");
      for (const [from, to] of FACE_MODEL_FILES) {
        await mkdir(path.dirname(path.join(outDir, to)), { recursive: true });
        await copyFile(path.join(FACE_MODEL_DIR, from), path.join(outDir, to));
      }
    },
  };
}

// The service bases are the core's own, handed over by the CMake build; a plain `npm run build` uses the
// local service's.
const LOCAL_BASE = "http://127.0.0.1:8787/api";
const bases = {
  exam: process.env.OVARO_EXAM_BASE ?? LOCAL_BASE,
  auth: process.env.OVARO_AUTH_BASE ?? LOCAL_BASE,
  proctoring: process.env.OVARO_PROCTORING_BASE ?? `${LOCAL_BASE}/proctoring`,
};

export default defineConfig({
  plugins: [react(), routeFiles(), faceModelFiles()],
  define: { __OVARO_BASES__: JSON.stringify(bases) },
  build: {
    // The CMake build writes into its own build folder, so that the source tree stays clean.
    outDir: process.env.OVARO_FRONTEND_OUT ?? "dist",
    emptyOutDir: true,
  },
  // The face worker is a module worker.
  worker: { format: "es" },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/test/setup.ts"],
    // Generous: the DOM tests wait on conditions, and a loaded machine must not fail them.
    testTimeout: 30_000,
  },
});
