// The one answer of this window about its camera and microphone: how the last opening of each went,
// whoever opened it (the exam's set-up and recorders, the readiness page's Allow, the dashboard's test).
// Every opening goes through `openDevice`, so a page that shows readiness reads what the exam just found.
// Kept in the page's local storage too: the app opened again still shows what the exam found before, until
// the next opening says otherwise. A sign-out forgets both copies: the next student, in the same window or
// after a restart, has opened nothing yet.
import { deviceTriesKept, onPageStorageCleared } from "./storage";

export type MediaKind = "camera" | "microphone";

// How the last opening of a kind went: OPENED, the error's name, or null before any.
export type DeviceTry = string | null;
export type DeviceTries = Readonly<Record<MediaKind, DeviceTry>>;

export const OPENED = "opened";

function keptTry(value: unknown): DeviceTry {
  return typeof value === "string" ? value : null;
}

// What an earlier run of the app found; anything unreadable counts as never opened.
function keptTries(): DeviceTries {
  const kept = deviceTriesKept.read() as Partial<Record<MediaKind, unknown>> | null;
  return { camera: keptTry(kept?.camera), microphone: keptTry(kept?.microphone) };
}

let tries: DeviceTries = keptTries();
const listeners = new Set<() => void>();

// The same object until an outcome changes, so that a view may compare readings by identity.
export function lastDeviceTries(): DeviceTries {
  return tries;
}

export function onDeviceTry(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function changeTo(next: DeviceTries): void {
  tries = next;
  for (const listener of [...listeners]) listener();
}

function record(kind: MediaKind, outcome: string): void {
  if (tries[kind] === outcome) return;
  const next = { ...tries, [kind]: outcome };
  deviceTriesKept.keep(next);
  changeTo(next);
}

onPageStorageCleared(() => {
  if (tries.camera !== null || tries.microphone !== null) changeTo({ camera: null, microphone: null });
});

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
