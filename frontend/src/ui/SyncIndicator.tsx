// What still waits to be sent, in a badge for the header; the dashboard words its own card the same way, and
// the tray's line the same counts. The number is all that waits, whether any of it failed or not, so that
// the same work never reads "1 not sent" one moment and "20 waiting to send" the next; files kept aside on
// this computer wait too, and are told with why, so that "All work sent" means nothing of the student's waits.
import { useSyncStatus } from "../hooks/useSyncStatus";
import { keptAsideText } from "./keptWork";
import type { KeptAside } from "../services/core";
import { Badge } from "./controls";

export function syncSummary(status: { failedCount: number; pendingCount: number; kept: KeptAside }): {
  text: string;
  tone: "success" | "warning" | "error";
} {
  const kept = keptAsideText(status.kept);
  const sending =
    status.failedCount > 0
      ? { text: `${status.failedCount + status.pendingCount} not sent`, tone: "error" as const }
      : status.pendingCount > 0
        ? { text: `${status.pendingCount} waiting to send`, tone: "warning" as const }
        : null;
  if (sending && kept) return { text: `${sending.text} · ${kept}`, tone: sending.tone };
  if (sending) return sending;
  if (kept) return { text: kept, tone: "warning" };
  return { text: "All work sent", tone: "success" };
}

export function SyncIndicator() {
  const { value, answered } = useSyncStatus();
  const summary = syncSummary(value);
  // Nothing is said until a read has answered: the fallback would tell "All work sent" of work not counted.
  return <span aria-live="polite">{answered && <Badge tone={summary.tone}>{summary.text}</Badge>}</span>;
}
