// The sync standing of one attempt: read once, then kept current by "sync-attempt-changed" (another
// attempt's news is ignored).
import { useCallback, useEffect, useState } from "react";
import * as core from "../../services/core";
import { useEvent } from "../../hooks/useEvent";

export function useAttemptSync(attemptId: string | null) {
  const [status, setStatus] = useState<core.AttemptSyncStatus | null>(null);
  const refresh = useCallback(async () => {
    if (!attemptId) return;
    try {
      setStatus(core.attemptSyncStatusOf(await core.getAttemptSyncStatus(attemptId)));
    } catch (reason) {
      console.error("[AfterSubmit] Could not read the attempt's sync status:", reason instanceof Error ? reason.message : reason);
    }
  }, [attemptId]);
  useEffect(() => {
    setStatus(null);
    void refresh();
  }, [refresh]);
  useEvent("sync-attempt-changed", (payload) => {
    const next = core.attemptSyncStatusOf(payload);
    if (attemptId && next.attemptId === attemptId) setStatus(next);
  });
  return { status, refresh };
}
