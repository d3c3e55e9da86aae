// What still waits to be sent, in a badge for the header; the dashboard words its own card the same way, and
// the tray's line the same counts. The number is all that waits, whether any of it failed or not, so that
// the same work never reads "1 not sent" one moment and "20 waiting to send" the next.
import { useSyncStatus } from "../hooks/useSyncStatus";
import { Badge } from "./controls";

export function syncSummary(status: { failedCount: number; pendingCount: number }): {
  text: string;
  tone: "success" | "warning" | "error";
} {
  if (status.failedCount > 0) return { text: `${status.failedCount + status.pendingCount} not sent`, tone: "error" };
  if (status.pendingCount > 0) return { text: `${status.pendingCount} waiting to send`, tone: "warning" };
  return { text: "All work sent", tone: "success" };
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
