// The pages' lint: the recommended JavaScript, TypeScript and React hooks rules, warnings counted as
// errors by the caller (`--max-warnings 0` in scripts/test), and the floors of src/ (lint/floors.js).
import js from "@eslint/js";
import { defineConfig, globalIgnores } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import floors from "./lint/floors.js";
import tseslint from "typescript-eslint";

export default defineConfig([
  globalIgnores(["dist"]),
  {
    files: ["**/*.{js,ts,tsx}"],
    extends: [js.configs.recommended, tseslint.configs.recommended, reactHooks.configs["recommended-latest"]],
    languageOptions: { globals: globals.browser },
  },
  {
    files: ["src/**/*.{js,ts,tsx}"],
    plugins: { floors },
    rules: { "floors/floors": "error" },
  },
  // The build's configuration, this file and the tests' own local server run in Node.
  {
    files: ["eslint.config.js", "vite.config.ts", "lint/**/*.js", "src/test/hostileServer.js"],
    languageOptions: { globals: globals.node },
  },
]);
