// The one answer of this window about its camera and microphone: how the last opening of each went,
// whoever opened it (the exam's set-up and recorders, the readiness page's Allow, the dashboard's test).
// Every opening goes through `openDevice`, so a page that shows readiness reads what the exam just found.
// Kept in memory only: a new window asks again.
export type MediaKind = "camera" | "microphone";

// How the last opening of a kind went: OPENED, the error's name, or null before any.
export type DeviceTry = string | null;
export type DeviceTries = Readonly<Record<MediaKind, DeviceTry>>;

export const OPENED = "opened";

let tries: DeviceTries = { camera: null, microphone: null };
const listeners = new Set<() => void>();

// The same object until an outcome changes, so that a view may compare readings by identity.
export function lastDeviceTries(): DeviceTries {
  return tries;
}

export function onDeviceTry(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function record(kind: MediaKind, outcome: string): void {
  if (tries[kind] === outcome) return;
  tries = { ...tries, [kind]: outcome };
  for (const listener of [...listeners]) listener();
}

function failureName(reason: unknown): string {
  const name = (reason as { name?: unknown } | null)?.name;
  return typeof name === "string" ? name : "Error";
}

// The web view's getUserMedia, its outcome kept for every page; a failure still reaches the caller.
export async function openDevice(kind: MediaKind, constraints: MediaStreamConstraints): Promise<MediaStream> {
  try {
    const stream = await navigator.mediaDevices.getUserMedia(constraints);
    record(kind, OPENED);
    return stream;
  } catch (reason) {
    record(kind, failureName(reason));
    throw reason;
  }
}
