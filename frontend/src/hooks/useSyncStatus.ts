// What still waits to be sent, as the tray counts it: the outbox's items and the exam recordings' pieces.
// Read again every few seconds, at once when the core tells of an item sent, and whenever a view that
// follows the sending saw it move: the after-submit page and the header's count then change together,
// rather than seconds apart, and the header never says all is sent while a recording still uploads.
import { useEffect, useRef } from "react";
import * as core from "../services/core";
import { useEvent } from "./useEvent";
import { useLatest } from "./useLatest";
import { usePoll } from "./usePoll";

const SYNC_POLL_MS = 5000;

// The views that follow the sending tell each other when what they read has moved.
const sendingMoved = new EventTarget();

export function announceSendingMoved(): void {
  sendingMoved.dispatchEvent(new Event("moved"));
}

// Runs `handler` whenever a view has seen the sending move.
export function useSendingMoved(handler: () => void): void {
  const latest = useLatest(handler);
  useEffect(() => {
    const moved = () => latest.current();
    sendingMoved.addEventListener("moved", moved);
    return () => sendingMoved.removeEventListener("moved", moved);
  }, [latest]);
}

// The outbox's status, its waiting count widened to the recording pieces the background sender still has.
export async function readSendingStatus(): Promise<core.SyncStatus> {
  const [sync, background] = await Promise.all([core.getSyncStatus(), core.getBackgroundStatus().catch(() => null)]);
  return background ? { ...sync, pendingCount: Math.max(sync.pendingCount, background.waiting - sync.failedCount) } : sync;
}

export function useSyncStatus() {
  const polled = usePoll(readSendingStatus, SYNC_POLL_MS, core.IDLE_SYNC_STATUS);
  const { refresh } = polled;
  useEvent("sync-attempt-changed", () => void refresh());
  useSendingMoved(() => void refresh());
  // A count read here that moved tells the others, which read again; what they read then moves no more.
  const counted = useRef<number | null>(null);
  const waiting = polled.value.pendingCount + polled.value.failedCount;
  useEffect(() => {
    if (counted.current !== null && counted.current !== waiting) announceSendingMoved();
    counted.current = waiting;
  }, [waiting]);
  return polled;
}
