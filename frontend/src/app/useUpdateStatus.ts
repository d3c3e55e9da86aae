// The version and update status as the sidebar and the about page show them.
import { useCallback, useEffect, useState } from "react";
import * as core from "../bridge/core";
import { useEvent } from "../hooks/useEvent";

export function useUpdateStatus() {
  const [version, setVersion] = useState<string | null>(null);
  const [status, setStatus] = useState<core.UpdateStatus>(core.INITIAL_UPDATE_STATUS);
  const [installing, setInstalling] = useState(false);
  const [checkError, setCheckError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);

  useEffect(() => {
    let current = true;
    core.getCurrentVersion().then(
      (text) => current && setVersion(text),
      (reason: unknown) => console.error("[update] version unknown:", reason instanceof Error ? reason.message : reason),
    );
    return () => {
      current = false;
    };
  }, []);

  useEvent("update-status", (payload) => setStatus(core.updateStatusOf(payload)));

  const check = useCallback(async () => {
    setChecking(true);
    setCheckError(null);
    try {
      setStatus(await core.checkForUpdate());
    } catch (reason) {
      console.error("[update] check failed:", reason instanceof Error ? reason.message : reason);
      setCheckError("We couldn't check for updates. Please try again later.");
    } finally {
      setChecking(false);
    }
  }, []);

  const install = useCallback(async () => {
    setInstalling(true);
    try {
      await core.installUpdate();
    } catch (reason) {
      console.error("[update] install failed:", reason instanceof Error ? reason.message : reason);
      setInstalling(false);
    }
  }, []);

  return { version, status, installing, install, check, checking, checkError };
}
