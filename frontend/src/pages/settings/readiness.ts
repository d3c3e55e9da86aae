// The readiness rows of the computer-ready page: what each state means on Linux and what can be done.
import type { PermissionId } from "../../bridge/commands";
import type { ReadinessState } from "../../bridge/core";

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

// The page to go back to after preparing: an own path, never another origin.
export function safeNextPath(next: string | null): string | null {
  return next && next.startsWith("/") && !next.startsWith("//") && !next.includes("\\") ? next : null;
}

// Camera or microphone as the web view alone knows them (the dashboard's card).
export function webViewDeviceState(webView: PermissionState | "unknown"): RowState {
  const states: Record<PermissionState | "unknown", RowState> = { granted: "ready", prompt: "notAsked", denied: "notAllowed", unknown: "unknown" };
  return states[webView];
}

// The web view's own answer for camera or microphone narrows the core's: a refusal in the window wins,
// and a device the core finds not allowed that the window has never asked for is "not asked yet", as the
// dashboard says of it.
export function combinedDeviceState(coreState: ReadinessState, webView: PermissionState | "unknown"): RowState {
  if (webView === "denied") return coreState === "ready" ? "notAllowed" : coreState;
  if (webView === "prompt" && coreState === "notAllowed") return "notAsked";
  return coreState;
}
