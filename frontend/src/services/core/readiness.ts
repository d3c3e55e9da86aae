// Whether this computer is ready: permissions, the settings panes that grant them, disk space.
import { invoke } from "../../bridge";
import type { PermissionId } from "../../bridge/commands";

// The parts of the computer a permission names, as the settings panes and the exam's checks list them.
export type { PermissionId };
import { record } from "./values";

export type ReadinessState = "ready" | "notAllowed" | "blocked" | "stale" | "restart" | "missing" | "busy" | "unknown";
const READINESS_STATES: readonly ReadinessState[] = ["ready", "notAllowed", "blocked", "stale", "restart", "missing", "busy", "unknown"];
export function readinessStateOf(value: unknown): ReadinessState {
  return READINESS_STATES.includes(value as ReadinessState) ? (value as ReadinessState) : "unknown";
}
export interface ComputerReady {
  platform: string;
  camera: ReadinessState;
  microphone: ReadinessState;
  screen: ReadinessState;
  keyboard: ReadinessState;
}
export const checkComputerReady = async (): Promise<ComputerReady> => {
  const value = record(await invoke("check_computer_ready"));
  return {
    platform: typeof value.platform === "string" ? value.platform : "other",
    camera: readinessStateOf(value.camera),
    microphone: readinessStateOf(value.microphone),
    screen: readinessStateOf(value.screen),
    keyboard: readinessStateOf(value.keyboard),
  };
};
export const openPermissionSettings = (permission: PermissionId) =>
  invoke("open_permission_settings", { permission }).then(() => undefined);
export const restartApp = () => invoke("restart_app").then(() => undefined);
// A boolean answer; anything else counts as unknown (null).
export const checkScreenRecordingPermission = async () => {
  const value = await invoke("check_screen_recording_permission");
  return typeof value === "boolean" ? value : null;
};
export const checkAccessibilityPermission = async () => {
  const value = await invoke("check_accessibility_permission");
  return typeof value === "boolean" ? value : null;
};
export const requestScreenRecordingPermission = () => invoke("request_screen_recording_permission").then(() => undefined);
export const requestAccessibilityPermission = () => invoke("request_accessibility_permission").then(() => undefined);
async function availableMb(command: "check_disk_space" | "check_data_disk_space") {
  const mb = record(await invoke(command)).availableMb;
  return typeof mb === "number" ? mb : null;
}
// The system disk's free space.
export const checkDiskSpace = () => availableMb("check_disk_space");
// The free space of the disk that holds the app's data, where an exam's recording goes.
export const checkDataDiskSpace = () => availableMb("check_data_disk_space");
