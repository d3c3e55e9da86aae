// The header's indicators: the network state (as the core and the pages see it) and what still waits to
// be sent.
import * as core from "../bridge/core";
import { usePoll } from "../hooks/usePoll";
import { Badge } from "../ui/controls";

export { useNetworkState } from "../hooks/useNetworkState";
export { NetworkIndicator } from "../ui/NetworkIndicator";

export const SYNC_POLL_MS = 5000;

export function syncSummary(status: core.SyncStatus): { text: string; tone: "success" | "warning" | "error" } {
  if (status.failedCount > 0) return { text: `${status.failedCount} not sent`, tone: "error" };
  if (status.pendingCount > 0) return { text: `${status.pendingCount} waiting to send`, tone: "warning" };
  return { text: "All work sent", tone: "success" };
}

export function useSyncStatus() {
  return usePoll(core.getSyncStatus, SYNC_POLL_MS, core.IDLE_SYNC_STATUS);
}

export function SyncIndicator() {
  const { value } = useSyncStatus();
  const summary = syncSummary(value);
  return (
    <span aria-live="polite">
      <Badge tone={summary.tone}>{summary.text}</Badge>
    </span>
  );
}
