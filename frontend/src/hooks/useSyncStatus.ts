// The outbox's state as the core counts it, read again every few seconds.
import * as core from "../services/core";
import { usePoll } from "./usePoll";

const SYNC_POLL_MS = 5000;

export function useSyncStatus() {
  return usePoll(core.getSyncStatus, SYNC_POLL_MS, core.IDLE_SYNC_STATUS);
}
