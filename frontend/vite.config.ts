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

export default defineConfig({
  plugins: [react(), routeFiles()],
  build: {
    // The CMake build writes into its own build folder, so that the source tree stays clean.
    outDir: process.env.OVARO_FRONTEND_OUT ?? "dist",
    emptyOutDir: true,
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
  },
});
