// The program's version, its updates and its start at login.
import { invoke } from "../../bridge";
import { record } from "./values";

export interface UpdateStatus {
  current_version: string;
  update_available: boolean;
  latest_version: string | null;
  release_notes: string | null;
}
export const INITIAL_UPDATE_STATUS: UpdateStatus = {
  current_version: "0.0.0",
  update_available: false,
  latest_version: null,
  release_notes: null,
};
export function updateStatusOf(value: unknown): UpdateStatus {
  const status = record(value);
  const text = (member: unknown) => (typeof member === "string" ? member : null);
  return {
    current_version: text(status.current_version) ?? INITIAL_UPDATE_STATUS.current_version,
    update_available: status.update_available === true,
    latest_version: text(status.latest_version),
    release_notes: text(status.release_notes),
  };
}
export const getCurrentVersion = async () => String(await invoke("get_current_version"));
export const checkForUpdate = async () => updateStatusOf(await invoke("check_for_update"));
export const installUpdate = () => invoke("install_update").then(() => undefined);

export const isAutostartEnabled = async () => (await invoke("plugin:autostart|is_enabled")) === true;
export const enableAutostart = () => invoke("plugin:autostart|enable").then(() => undefined);
export const disableAutostart = () => invoke("plugin:autostart|disable").then(() => undefined);
