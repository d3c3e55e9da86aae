// How the answers of the core's commands are read: JSON text parsed here, so that no page parses a
// command's text itself, and members of the wrong type read as absent.

export type Json = Record<string, unknown>;

export function record(value: unknown): Json {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Json) : {};
}

// JSON text answered by a command; null stays null.
export function parseJsonText<T>(value: unknown): T | null {
  if (value === null || value === undefined) return null;
  if (typeof value !== "string") return value as T;
  return JSON.parse(value) as T;
}

export function asNumber(value: unknown, fallback = 0): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

// Commands that answer nothing the pages read.
export const done = (promise: Promise<unknown>) => promise.then(() => undefined);
