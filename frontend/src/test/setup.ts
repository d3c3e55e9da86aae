import { vi } from "vitest";

// Page modules reach the bridge through `window`; the tests run without a browser.
const scope = globalThis as { window?: unknown };
scope.window ??= {};

// `vi.waitFor` gives up after one second unless told otherwise: far too short on a busy machine. The
// waits only keep a broken test from hanging, so they get the same generous limit everywhere.
const waitFor = vi.waitFor.bind(vi);
vi.waitFor = ((callback, options) =>
  waitFor(callback, { timeout: 20_000, ...(typeof options === "number" ? { timeout: options } : options) })) as typeof vi.waitFor;
