// What still waits to be sent, as the tray counts it: the outbox's items and the exam recordings' pieces, and
// the failed among them. Read when the view mounts, and again when the core tells of a change (its count of
// what waits, which it announces whenever that changes, or an attempt's items) or a view that follows the
// sending saw it move: the after-submit page, the header's count and the tray then change together, and
// the header never says all is sent while a recording still uploads. Nothing is read on a timer: idle, the
// pages leave the computer asleep.
import { useCallback, useEffect, useRef } from "react";
import * as core from "../services/core";
import { useEvent } from "./useEvent";
import { useLatest } from "./useLatest";
import { useRead } from "./useRead";

// The views that follow the sending tell each other when what they read has moved; a view is not told of
// its own news.
const sendingMoved = new EventTarget();

class SendingMoved extends Event {
  constructor(readonly from: object | null) {
    super("moved");
  }
}

export function announceSendingMoved(from: object | null = null): void {
  sendingMoved.dispatchEvent(new SendingMoved(from));
}

// Runs `handler` whenever another view (not `self`) has seen the sending move.
export function useSendingMoved(handler: () => void, self: object | null = null): void {
  const latest = useLatest(handler);
  useEffect(() => {
    const moved = (event: Event) => {
      if (!(event instanceof SendingMoved) || event.from === null || event.from !== self) latest.current();
    };
    sendingMoved.addEventListener("moved", moved);
    return () => sendingMoved.removeEventListener("moved", moved);
  }, [latest, self]);
}

// What waits as the header and the tray say it: the outbox's status, with the signed-in student's files kept aside.
export type SendingStatus = core.SyncStatus & { kept: core.KeptAside };
const IDLE_SENDING: SendingStatus = { ...core.IDLE_SYNC_STATUS, kept: core.NOTHING_KEPT };

// The outbox's status widened to the recording pieces the background sender still has: those waiting, and
// those that ran out of tries among the failed; with the files kept aside as the background status counts them
// for the tray.
export async function readSendingStatus(): Promise<SendingStatus> {
  const [sync, background] = await Promise.all([core.getSyncStatus(), core.getBackgroundStatus().catch(() => null)]);
  if (!background) return { ...sync, kept: core.NOTHING_KEPT };
  const failedCount = Math.max(sync.failedCount, background.failed);
  return {
    ...sync,
    failedCount,
    pendingCount: Math.max(sync.pendingCount, background.waiting - failedCount),
    kept: background.kept,
  };
}

export function useSyncStatus() {
  const self = useRef({}).current;
  // What this view last read, from its first answer on: a count that moved tells the others, which read
  // again; what they read then moves no more. A failed read tells nothing.
  const counted = useRef<number | null>(null);
  const read = useCallback(async () => {
    const status = await readSendingStatus();
    const waiting = status.pendingCount + status.failedCount;
    if (counted.current !== null && counted.current !== waiting) announceSendingMoved(self);
    counted.current = waiting;
    return status;
  }, [self]);
  const polled = useRead(read, IDLE_SENDING);
  const { refresh } = polled;
  useEvent("sync-attempt-changed", () => void refresh());
  useEvent("background-status", () => void refresh());
  useSendingMoved(() => void refresh(), self);
  return polled;
}
