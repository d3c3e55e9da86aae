// Before a sign-out: what is queued is sent first, as "Sync now" does, for a bounded time; what still
// has not reached the course service afterwards is named, so the student decides with it in view. The
// core keeps that work on this computer for them either way.
import type { BackgroundStatus, NetworkState, UnsentWork } from "../services/core";

export const SEND_WAIT_MS = 20_000;
export const SEND_POLL_MS = 500;

export interface LeavingCore {
  syncNow(): Promise<void>;
  getBackgroundStatus(): Promise<BackgroundStatus>;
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

// What the dialog says of an attempt whose recording lost pieces: nothing promises to send them.
export function lostLine(work: UnsentWork): string | null {
  return work.lost_pieces > 0
    ? `Part of the recording of ${work.title} could not be sent, because it is missing from this computer. It cannot be sent later.`
    : null;
}

// What the dialog says of an attempt whose attached files or set-up photo were lost: nothing promises them back.
export function lostFilesLine(work: UnsentWork): string | null {
  const count = work.lost_files;
  if (count <= 0) return null;
  return count === 1
    ? `1 file of ${work.title} (an attached file or the set-up photo) could not be brought back, because its copy on this computer is missing or damaged. It cannot be sent later.`
    : `${count} files of ${work.title} (attached files or the set-up photo) could not be brought back, because their copies on this computer are missing or damaged. They cannot be sent later.`;
}

// Why files stay aside, and when they come back, as the dialog says it: no room to bring them back, or a copy that
// could not be read just now.
const KEPT_BECAUSE: Record<UnsentWork["kept_because"], { one: string; many: string }> = {
  no_room: {
    one: "there was not enough free disk space to bring it back. It comes back the next time you sign in here, once there is room.",
    many: "there was not enough free disk space to bring them back. They come back the next time you sign in here, once there is room.",
  },
  unreadable: {
    one: "this computer could not read it just now. It is not lost: it comes back the next time you sign in here.",
    many: "this computer could not read them just now. They are not lost: they come back the next time you sign in here.",
  },
};

// What the dialog says of an attempt whose files the last sign-in could not bring back: they stay aside, and a later
// sign-in brings them back.
export function keptLine(work: UnsentWork): string | null {
  const count = work.kept_files;
  if (count <= 0) return null;
  const because = KEPT_BECAUSE[work.kept_because];
  return count === 1
    ? `1 file of ${work.title} is still kept aside on this computer, because ${because.one}`
    : `${count} files of ${work.title} are still kept aside on this computer, because ${because.many}`;
}
