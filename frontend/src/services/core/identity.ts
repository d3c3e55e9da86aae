// The student's session as the core keeps it, and the headers and fingerprint it signs requests with.
import { invoke } from "../../bridge";
import { record } from "./values";

export const getSession = async (): Promise<string | null> => {
  const value = await invoke("get_session");
  return typeof value === "string" ? value : null;
};
export const storeSession = (sessionJson: string) => invoke("store_session", { sessionJson }).then(() => undefined);
export const clearSession = () => invoke("clear_session").then(() => undefined);
// Without a refused token the core answers the current headers; with one it renews the session first.
export const getAuthHeaders = async (failedToken?: string): Promise<Record<string, string>> => {
  const answer = await (failedToken === undefined ? invoke("get_auth_headers") : invoke("get_auth_headers", { failedToken }));
  const headers: Record<string, string> = {};
  for (const [name, value] of Object.entries(record(answer))) if (typeof value === "string") headers[name] = value;
  return headers;
};
export const getDeviceFingerprint = () => invoke("get_device_fingerprint");
