// The floors of the pages: each folder of src/ names the folders it may import from. A folder never
// imports one above it, so a change low in the house cannot depend on a page, and the app at the top is
// the only place that knows every page. Test support (src/test/) serves tests only, and a test may read
// the bridge's messages to see what a view sent.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const FLOORS = {
  // Pure helpers (text, dates, sizes, math) and the transport to the core: nothing of ours below them.
  format: [],
  bridge: [],
  // The core's commands by concern, the service's HTTP and the page's own storage.
  services: ["bridge", "format"],
  // React glue over the services; the page events come straight from the bridge.
  hooks: ["services", "bridge", "format"],
  // Shared widgets; hooks never import them.
  ui: ["hooks", "services", "format"],
  // The exam, its set-up and its recorders.
  exam: ["ui", "hooks", "services", "format"],
  // The student's pages; the attempt pages host the exam.
  pages: ["exam", "ui", "hooks", "services", "format"],
  // The shell, the routes and the providers: the only place that knows every page.
  app: ["pages", "exam", "ui", "hooks", "services", "format"],
  // Build-time helpers of vite.config.ts.
  build: [],
  test: ["bridge"],
};

const SOURCE_ROOT = fileURLToPath(new URL("../src", import.meta.url));
// The entry point sits above every folder.
const TOP = "(entry)";

// The folder of src/ a path lies in, TOP for a file directly in src/, null outside src/.
function folderOf(file) {
  const relative = path.relative(SOURCE_ROOT, file);
  if (relative.startsWith("..") || path.isAbsolute(relative)) return null;
  const parts = relative.split(path.sep);
  // "../bridge" names the folder itself (its index).
  const isFolder = parts.length === 1 && fs.existsSync(file) && fs.statSync(file).isDirectory();
  return parts.length > 1 || isFolder ? parts[0] : TOP;
}

function isTest(file) {
  return /\.test\.tsx?$/.test(file);
}

// Why `file` may not import `target` (both absolute), or null when it may.
export function floorViolation(file, target) {
  const from = folderOf(file);
  const to = folderOf(target);
  if (from === null || to === null || from === to || from === TOP) return null;
  if (to === "test") return isTest(file) || from === "test" ? null : "test support serves tests only";
  if (to === "bridge" && isTest(file)) return null;
  const allowed = FLOORS[from];
  if (allowed === undefined) return `${from}/ has no floor in lint/floors.js`;
  if (to === TOP) return `${from}/ imports the entry point`;
  return allowed.includes(to) ? null : allowed.length ? `${from}/ may import only ${allowed.join(", ")}` : `${from}/ may import nothing of ours`;
}

export const floorsRule = {
  meta: {
    type: "problem",
    docs: { description: "a folder of src/ imports only the folders below it" },
    schema: [],
    messages: { upward: "'{{source}}' climbs a floor: {{why}}." },
  },
  create(context) {
    const file = context.physicalFilename;
    function check(node) {
      const source = node.source;
      if (!source || source.type !== "Literal" || typeof source.value !== "string") return;
      if (!source.value.startsWith(".")) return;
      const why = floorViolation(file, path.resolve(path.dirname(file), source.value));
      if (why) context.report({ node: source, messageId: "upward", data: { source: source.value, why } });
    }
    return {
      ImportDeclaration: check,
      ExportNamedDeclaration: check,
      ExportAllDeclaration: check,
      ImportExpression: check,
    };
  },
};

export default { rules: { floors: floorsRule } };
