// The outbox's state as the core counts it, read again every few seconds, and at once when the core tells
// of an item sent: a page that follows an attempt's items through that news (the after-submit page) and the
// header's count then change together, rather than seconds apart.
import * as core from "../services/core";
import { useEvent } from "./useEvent";
import { usePoll } from "./usePoll";

const SYNC_POLL_MS = 5000;

export function useSyncStatus() {
  const polled = usePoll(core.getSyncStatus, SYNC_POLL_MS, core.IDLE_SYNC_STATUS);
  useEvent("sync-attempt-changed", () => void polled.refresh());
  return polled;
}
