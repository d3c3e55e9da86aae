// The readiness rows of the computer-ready page: what each state means on Linux and what can be done.
import type { PermissionId } from "../../services/core";
import type { ReadinessState } from "../../services/core";
import { lastDeviceTries, OPENED, openDevice, type DeviceTries, type DeviceTry, type MediaKind } from "../../services/deviceTries";

export const LOCATION_FRESH_MS = 60_000;

// A row's state: the core's, or for camera and microphone "notAsked" while the window has not asked for
// them yet (nothing was refused).
export type RowState = ReadinessState | "notAsked";

// The one wording of the states, on the dashboard's card and on the readiness page alike.
export const STATE_TEXT: Record<RowState, string> = {
  ready: "Ready",
  notAsked: "Not asked yet",
  notAllowed: "Not allowed",
  blocked: "Blocked",
  stale: "Restart needed",
  restart: "Restart needed",
  missing: "Not found",
  busy: "In use",
  unknown: "Unknown",
};

export function stateTone(state: RowState): "success" | "warning" | undefined {
  if (state === "ready") return "success";
  return state === "notAsked" || state === "unknown" ? undefined : "warning";
}

export interface RowHelp {
  label: string;
  text: Partial<Record<RowState, string>> & { ready: string; other: string };
}

export const ROWS: Record<PermissionId, RowHelp> = {
  camera: {
    label: "Camera",
    text: {
      ready: "Your camera works.",
      missing: "No camera was found. Connect a webcam, then check again.",
      busy: "Another app is using the camera. Close video calls or other camera apps, then check again.",
      notAsked: "The camera has not been asked for yet. Choose Allow to try it now; an exam asks for it too.",
      notAllowed: "The camera is not allowed yet. Choose Allow, or check that your user may use video devices (the video group).",
      blocked: "Access to the camera is blocked. Open the privacy settings of your desktop and allow camera access.",
      other: "The camera could not be checked. Check again in a moment.",
    },
  },
  microphone: {
    label: "Microphone",
    text: {
      ready: "Your microphone works.",
      missing: "No microphone was found. Connect a headset or microphone, then check again.",
      busy: "Another app is using the microphone. Close it, then check again.",
      notAsked: "The microphone has not been asked for yet. Choose Allow to try it now; an exam asks for it too.",
      notAllowed: "The microphone is not allowed yet. Choose Allow when asked.",
      blocked: "The microphone is muted or blocked. Open the sound settings and turn the input on.",
      other: "The microphone could not be checked. Check again in a moment.",
    },
  },
  screen: {
    label: "Screen recording",
    text: {
      // A Wayland desktop shares the screen through its portal, which asks the student once which screen.
      ready: "The screen can be recorded during proctored exams. If your desktop asks which screen to share, choose your whole screen and let it remember the choice.",
      notAllowed: "This desktop offers no screen sharing to apps. Log in to an X11 session (on the login screen, choose the session type), or install your desktop's screen-sharing portal.",
      blocked: "Your desktop blocks screen recording. Log in to an X11 session and try again.",
      stale: "A permission changed while the app was running. Restart the app to use it.",
      restart: "Restart the app to finish setting up screen recording.",
      other: "Screen recording could not be checked.",
    },
  },
  keyboard: {
    label: "Keyboard control",
    text: {
      ready: "Keyboard shortcuts can be held during exams.",
      notAllowed: "Your desktop does not let the app hold keyboard shortcuts. Allow it if your desktop asks, then check again, or log in to an X11 session.",
      blocked: "Your desktop blocks keyboard control. Log in to an X11 session and try again.",
      stale: "A permission changed while the app was running. Restart the app to use it.",
      restart: "Restart the app to finish setting up keyboard control.",
      other: "Keyboard control could not be checked.",
    },
  },
  location: {
    label: "Location",
    text: {
      ready: "Your approximate location can be found.",
      other: "Your location could not be found. Check your connection, then check again.",
    },
  },
};

export function helpText(row: PermissionId, state: RowState): string {
  const text = ROWS[row].text;
  return text[state] ?? text.other;
}

// A restart helps only when a permission changed under the running app.
export function offersRestart(state: RowState): boolean {
  return state === "stale" || state === "restart";
}

// Allowing helps a camera or microphone that is there; none connected, or one another app holds, stays so.
export function offersAllow(row: PermissionId, state: RowState): row is "camera" | "microphone" {
  return (row === "camera" || row === "microphone") && !(["ready", "missing", "busy"] as const).some((s) => s === state);
}

// The rows an exam's set-up sends the student here for ("checks", comma separated); every row when none
// or none known is named.
export function rowsToShow(checks: string | null): PermissionId[] {
  const all = Object.keys(ROWS) as PermissionId[];
  const named = (checks ?? "").split(",").filter((name): name is PermissionId => all.includes(name as PermissionId));
  return named.length > 0 ? all.filter((row) => named.includes(row)) : all;
}

// "camera, microphone and screen recording": the rows in the words of their labels.
export function rowsText(rows: readonly PermissionId[]): string {
  const names = rows.map((row) => ROWS[row].label.toLowerCase());
  return names.length < 2 ? (names[0] ?? "") : `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

// The page to go back to after preparing: an own path, never another origin.
export function safeNextPath(next: string | null): string | null {
  return next && next.startsWith("/") && !next.startsWith("//") && !next.includes("\\") ? next : null;
}

// Camera and microphone as the web view sees them. The exam's set-up and recorders open them through the
// web view, so every page shows its answer: the core's own device list (the sound server's, ALSA's and
// Video4Linux's) may differ from it, and it is the web view's device that an exam gets.
export interface WebViewDevice {
  permission: PermissionState | "unknown";
  // Whether the web view lists a device of the kind; null when it could not say.
  listed: boolean | null;
  // How the last opening of the device went for the student signed in, whichever page opened it.
  lastTry: DeviceTry;
}

const FAILURE_STATE: Record<string, RowState> = {
  NotFoundError: "missing",
  OverconstrainedError: "missing",
  NotReadableError: "busy",
  AbortError: "busy",
  NotAllowedError: "notAllowed",
  SecurityError: "notAllowed",
};

function tryState(lastTry: string): RowState {
  return lastTry === OPENED ? "ready" : (FAILURE_STATE[lastTry] ?? "unknown");
}

export function deviceRowState(device: WebViewDevice): RowState {
  if (device.permission === "denied") return "notAllowed";
  // A device the web view has just opened works, whatever its permission answer says yet.
  if (device.lastTry !== null) return tryState(device.lastTry);
  // The web view keeps its "granted" from whoever opened the device before, another student too: only an
  // opening tells that the device works. Before the window has asked, the list may be empty whatever is
  // connected, so only an allowed kind is known to be missing.
  if (device.permission === "granted") return device.listed === false ? "missing" : "notAsked";
  return device.permission === "prompt" ? "notAsked" : "unknown";
}

export type DeviceStates = Record<MediaKind, RowState>;

// A reading of camera and microphone with the openings it took into account, and the states it would have
// given without them (what it says once those openings are forgotten at a sign-out).
export interface DeviceReading {
  states: DeviceStates;
  untried: DeviceStates;
  tries: DeviceTries;
}

const INPUT_KIND: Record<MediaKind, MediaDeviceKind> = { camera: "videoinput", microphone: "audioinput" };

async function permissionOf(kind: MediaKind): Promise<PermissionState | "unknown"> {
  try {
    return (await navigator.permissions.query({ name: kind as PermissionName })).state;
  } catch {
    return "unknown";
  }
}

async function listedKinds(): Promise<Set<MediaDeviceKind> | null> {
  try {
    return new Set((await navigator.mediaDevices.enumerateDevices()).map((device) => device.kind));
  } catch {
    return null;
  }
}

export async function readDevices(): Promise<DeviceReading> {
  // The openings as the reading starts: one that lands while it reads counts as newer (devicesNow).
  const tries = lastDeviceTries();
  const [camera, microphone, listed] = await Promise.all([permissionOf("camera"), permissionOf("microphone"), listedKinds()]);
  const of = (kind: MediaKind, permission: PermissionState | "unknown", lastTry: DeviceTry) =>
    deviceRowState({ permission, listed: listed ? listed.has(INPUT_KIND[kind]) : null, lastTry });
  return {
    states: { camera: of("camera", camera, tries.camera), microphone: of("microphone", microphone, tries.microphone) },
    untried: { camera: of("camera", camera, null), microphone: of("microphone", microphone, null) },
    tries,
  };
}

// The states to show now: an opening since the reading is newer than any permission answer the reading
// saw, so its outcome decides, and a kept reading never contradicts what a page has just opened. Openings
// forgotten since (a sign-out) no longer count: the next student has tried nothing.
export function devicesNow(reading: DeviceReading, tries: DeviceTries): DeviceStates {
  const of = (kind: MediaKind) => {
    const latest = tries[kind];
    if (latest === reading.tries[kind]) return reading.states[kind];
    return latest === null ? reading.untried[kind] : tryState(latest);
  };
  return { camera: of("camera"), microphone: of("microphone") };
}

// Opens each kind once, as the exam will; every page reads how it went.
export async function tryDevices(kinds: readonly MediaKind[]): Promise<void> {
  for (const kind of kinds) {
    try {
      const stream = await openDevice(kind, kind === "camera" ? { video: true } : { audio: true });
      stream.getTracks().forEach((track) => track.stop());
    } catch (reason) {
      console.error(`[readiness] the ${kind} could not be opened:`, reason instanceof Error ? reason.message : reason);
    }
  }
}

// Below this much free space an exam's recording may not fit.
export const LOW_DISK_MB = 2048;

function sizeText(mb: number): string {
  return mb < 1024 ? `${mb} MB` : `${(mb / 1024).toFixed(1)} GB`;
}

// The free-space row: an exam records to the disk of the app's data folder, which may be another disk than
// the system's, and both need room. Null figures could not be read; a low one decides over an unread one.
export function diskRoom(systemMb: number | null, dataMb: number | null): { ok: boolean | null; detail: string } {
  const known = [systemMb, dataMb].filter((mb): mb is number => mb !== null);
  if (known.length === 0) return { ok: null, detail: "Could not be checked" };
  const ok = known.some((mb) => mb < LOW_DISK_MB) ? false : known.length === 2 ? true : null;
  // Two readings of one disk differ by what was written between them.
  const otherDisk = systemMb !== null && dataMb !== null && Math.abs(systemMb - dataMb) > 1;
  if (!otherDisk) return { ok, detail: `${sizeText(Math.min(...known))} free` };
  return { ok, detail: `${sizeText(dataMb)} free where exams are recorded, ${sizeText(systemMb)} on the system disk` };
}
