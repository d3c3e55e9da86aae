// The version and update status as the sidebar and the about page show them. Both views share one status:
// the version is asked once per page load, and an "update-status" event or a check seen by one view is
// seen by the other.
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import * as core from "../services/core";
import { useEvent } from "./useEvent";

interface Shared {
  version: string | null;
  status: core.UpdateStatus;
  installing: boolean;
}

let shared: Shared = { version: null, status: core.INITIAL_UPDATE_STATUS, installing: false };
const listeners = new Set<() => void>();
let versionAsked = false;

function update(change: Partial<Shared>): void {
  shared = { ...shared, ...change };
  for (const listener of [...listeners]) listener();
}

function subscribeShared(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function errorText(reason: unknown): unknown {
  return reason instanceof Error ? reason.message : reason;
}

export function useUpdateStatus() {
  const { version, status, installing } = useSyncExternalStore(subscribeShared, () => shared);
  const [checkError, setCheckError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);

  useEffect(() => {
    if (versionAsked) return;
    versionAsked = true;
    core.getCurrentVersion().then(
      (text) => update({ version: text }),
      (reason: unknown) => console.error("[update] version unknown:", errorText(reason)),
    );
  }, []);

  useEvent("update-status", (payload) => update({ status: core.updateStatusOf(payload) }));

  const check = useCallback(async () => {
    setChecking(true);
    setCheckError(null);
    try {
      update({ status: await core.checkForUpdate() });
    } catch (reason) {
      console.error("[update] check failed:", errorText(reason));
      setCheckError("We couldn't check for updates. Please try again later.");
    } finally {
      setChecking(false);
    }
  }, []);

  const install = useCallback(async () => {
    update({ installing: true });
    try {
      await core.installUpdate();
    } catch (reason) {
      console.error("[update] install failed:", errorText(reason));
      update({ installing: false });
    }
  }, []);

  return { version, status, installing, install, check, checking, checkError };
}
