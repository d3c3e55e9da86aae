// Before a sign-out: what is queued is sent first, as "Sync now" does, for a bounded time; what still
// has not reached the course service afterwards is named, so the student decides with it in view. The
// core keeps that work on this computer for them either way.
import type { BackgroundStatus, NetworkState, UnsentWork } from "../services/core";

export const SEND_WAIT_MS = 20_000;
export const SEND_POLL_MS = 500;

export interface LeavingCore {
  syncNow(): Promise<void>;
  getBackgroundStatus(): Promise<Pick<BackgroundStatus, "waiting">>;
  getNetworkState(): Promise<NetworkState>;
  listUnsentWork(): Promise<UnsentWork[]>;
}

export interface LeavingClock {
  now(): number;
  sleep(ms: number): Promise<void>;
}

export const realClock: LeavingClock = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

// Sends what is queued and waits until nothing is left, the network is gone, `stopped()` says so, or
// SEND_WAIT_MS have passed. `progress` hears how many items are left after each look.
export async function sendQueued(
  core: LeavingCore,
  progress: (waiting: number) => void,
  stopped: () => boolean,
  clock: LeavingClock = realClock,
): Promise<void> {
  const deadline = clock.now() + SEND_WAIT_MS;
  try {
    await core.syncNow();
  } catch (reason) {
    console.warn("[Auth] Sending before sign-out failed:", reason instanceof Error ? reason.message : reason);
    return;
  }
  while (!stopped()) {
    const [status, network] = await Promise.all([core.getBackgroundStatus(), core.getNetworkState()]).catch(() => [null, null]);
    if (!status || !network) return;
    progress(status.waiting);
    if (status.waiting === 0 || network.quality === "offline" || clock.now() >= deadline) return;
    await clock.sleep(SEND_POLL_MS);
  }
}

// What the dialog says of an attempt that waits on this computer; null for one with nothing left to say.
const WAITING: Record<UnsentWork["state"], string | null> = {
  in_progress: "in progress — it stays on this computer and you can go on with it when you sign in here again",
  in_progress_received:
    "in progress, not submitted yet — the course service has received its answers so far, and you can go on with it when you sign in here again",
  submitted:
    "submitted, not yet received by the course service — it stays on this computer and is sent when you sign in here again",
  uploading:
    "received by the course service, but some of its recording or attached files are not sent yet — they stay on this computer and are sent when you sign in here again",
  sent: null,
};

// Whether the course service still lacks something of the attempt: an attempt in progress whose answers it
// has received is not submitted, but nothing of it is unsent.
export function holdsUnsent(work: UnsentWork): boolean {
  return work.state !== "in_progress_received" && work.state !== "sent";
}

export function unsentLine(work: UnsentWork): string | null {
  const waiting = WAITING[work.state];
  return waiting === null ? null : `${work.title}: ${waiting}`;
}
