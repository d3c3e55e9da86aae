import { copyFile, mkdir } from "node:fs/promises";
import path from "node:path";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { woff2SourcesOnly } from "./src/build/fontSources.ts";
import { ROUTES, routeFile } from "./src/app/routes.ts";

// How much longer than usual this machine may take (OVARO_TEST_TIME_FACTOR, as every suite reads it).
const testTimeFactor = Math.max(1, Number(process.env.OVARO_TEST_TIME_FACTOR) || 1);

// A plugin that copies files into the build output once it is written: each pair is [from, to], "from"
// relative to this folder or absolute, "to" relative to the output folder.
function copiedFiles(name: string, pairs: (outDir: string) => Array<[string, string]>): Plugin {
  return {
    name,
    apply: "build",
    async writeBundle(options) {
      const outDir = options.dir;
      if (!outDir) throw new Error(`${name}: the build has no output folder`);
      for (const [from, to] of pairs(outDir)) {
        const target = path.join(outDir, to);
        await mkdir(path.dirname(target), { recursive: true });
        await copyFile(path.resolve(from), target);
      }
    },
  };
}

// Every route gets its own HTML file, a copy of index.html: the server answers a route's path with that
// file, and the application inside it shows the route the address names.
const routeFiles = () =>
  copiedFiles("ovaro-route-files", (outDir) =>
    ROUTES.map((route) => routeFile(route.path))
      .filter((file) => file !== routeFile("/"))
      .map((file): [string, string] => [path.join(outDir, "index.html"), file]),
  );

// The face model ships inside its npm package; only the detector's two files are copied beside the pages,
// under the names the face worker asks for, so that the asset table carries them and nothing is fetched
// from elsewhere.
const FACE_MODEL_DIR = "node_modules/@vladmandic/human/models";
const faceModelFiles = () =>
  copiedFiles("ovaro-face-model", () => [
    [path.join(FACE_MODEL_DIR, "blazeface.json"), "face-model/model.json"],
    [path.join(FACE_MODEL_DIR, "blazeface.bin"), "face-model/blazeface.bin"],
  ]);

// Style sheets offer their fonts as woff2 only, so that the woff and ttf copies the web view never loads
// are neither emitted nor embedded. Runs before the CSS plugin turns the sheet's addresses into assets.
const woff2FontsOnly = (): Plugin => ({
  name: "ovaro-woff2-fonts-only",
  enforce: "pre",
  transform(code, id) {
    if (!/\.css($|\?)/.test(id)) return null;
    const kept = woff2SourcesOnly(code);
    return kept === code ? null : { code: kept, map: null };
  },
});

// The service bases are the core's own, handed over by the CMake build; a plain `npm run build` uses the
// local service's.
const LOCAL_BASE = "http://127.0.0.1:8787/api";
const bases = {
  exam: process.env.OVARO_EXAM_BASE ?? LOCAL_BASE,
  auth: process.env.OVARO_AUTH_BASE ?? LOCAL_BASE,
  proctoring: process.env.OVARO_PROCTORING_BASE ?? `${LOCAL_BASE}/proctoring`,
};

export default defineConfig({
  plugins: [woff2FontsOnly(), react(), routeFiles(), faceModelFiles()],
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
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "lint/**/*.test.js"],
    setupFiles: ["src/test/setup.ts"],
    // Generous, and stretched by the machine's time factor as the tests' own waits are (30 s each): a
    // loaded machine with few cores must not fail a test whose waits still hold.
    testTimeout: 90_000 * testTimeFactor,
    hookTimeout: 30_000 * testTimeFactor,
  },
});
