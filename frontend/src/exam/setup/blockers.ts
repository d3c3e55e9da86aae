// What still stands between the student and the start: one blocker per check that has not passed, for the
// checks the assessment's proctoring asks for, each with a plain text of what to do.
import { needsAccessibility, type Proctoring } from "../model";
import type { MediaCheckState } from "./MediaChecks";

export type ScreenCheck =
  | { step: "checking" }
  | { step: "no-permission" }
  | { step: "testing" }
  | { step: "passed" }
  | { step: "test-failed"; error: string };

export type LocationCheck =
  | { step: "to-verify" }
  | { step: "verifying" }
  | { step: "verified" }
  | { step: "denied"; message: string }
  | { step: "failed"; message: string };

export { needsAccessibility };

export interface CheckStates {
  media: MediaCheckState;
  screen: ScreenCheck;
  accessibilityGranted: boolean;
  location: LocationCheck;
  prohibitedCount: number;
  monitorCount: number;
}

export type BlockerId =
  | "cameraOff"
  | "micUnconfirmed"
  | "baselineMissing"
  | "screenChecking"
  | "screenPermission"
  | "screenTesting"
  | "screenFailed"
  | "accessibility"
  | "locationToVerify"
  | "locationVerifying"
  | "locationDenied"
  | "locationFailed"
  | "prohibitedApp"
  | "multiMonitor";

const SCREEN_BLOCKER: Record<ScreenCheck["step"], BlockerId | null> = {
  checking: "screenChecking",
  "no-permission": "screenPermission",
  testing: "screenTesting",
  passed: null,
  "test-failed": "screenFailed",
};

const LOCATION_BLOCKER: Record<LocationCheck["step"], BlockerId | null> = {
  "to-verify": "locationToVerify",
  verifying: "locationVerifying",
  verified: null,
  denied: "locationDenied",
  failed: "locationFailed",
};

export function blockersOf(proctoring: Proctoring, states: CheckStates): BlockerId[] {
  if (!proctoring.anyCheck) return [];
  const blockers: (BlockerId | null)[] = [];
  if (proctoring.camera && !states.media.cameraLive) blockers.push("cameraOff");
  if (proctoring.microphone && !states.media.micConfirmed) blockers.push("micUnconfirmed");
  if (proctoring.camera && !states.media.baselineSaved) blockers.push("baselineMissing");
  if (proctoring.screenCheck) blockers.push(SCREEN_BLOCKER[states.screen.step]);
  if (needsAccessibility(proctoring) && !states.accessibilityGranted) blockers.push("accessibility");
  if (proctoring.location) blockers.push(LOCATION_BLOCKER[states.location.step]);
  if (states.prohibitedCount > 0) blockers.push("prohibitedApp");
  if (states.monitorCount > 1) blockers.push("multiMonitor");
  return blockers.filter((blocker): blocker is BlockerId => blocker !== null);
}

export interface BlockerText {
  title: string;
  body: string;
}

export const BLOCKER_TEXT: Record<BlockerId, BlockerText> = {
  cameraOff: { title: "Camera is off", body: "Allow the camera and make sure no other program is using it." },
  micUnconfirmed: { title: "Microphone not tested", body: "Speak for a moment and confirm that the level moves." },
  baselineMissing: { title: "No set-up photo yet", body: "Look at the camera and take the set-up photo." },
  screenChecking: { title: "Checking screen recording", body: "This takes a moment." },
  screenPermission: {
    title: "Screen recording is not allowed",
    body: "Allow screen recording for this app in your system settings. The check runs again by itself.",
  },
  screenTesting: { title: "Testing screen recording", body: "A 5-second test recording is being made." },
  screenFailed: { title: "The screen recording test failed", body: "Close other screen recording programs, then try the test again." },
  accessibility: {
    title: "Keyboard control is not allowed",
    body: "Allow this app to control the keyboard in your system settings. The check runs again by itself.",
  },
  locationToVerify: { title: "Location not checked", body: "Check your location and network adapters." },
  locationVerifying: { title: "Checking your location", body: "This takes a few seconds." },
  locationDenied: { title: "Location check did not pass", body: "Turn on Wi-Fi and Bluetooth, then check again." },
  locationFailed: { title: "Location check failed", body: "Check again in a moment." },
  prohibitedApp: { title: "Programs that are not allowed are open", body: "Close them to continue. Unsaved work in them may be lost." },
  multiMonitor: { title: "More than one monitor", body: "Disconnect every monitor except one. The check runs again every 10 seconds." },
};
