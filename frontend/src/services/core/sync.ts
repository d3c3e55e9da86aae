// The network as the core sees it, and what waits to be sent: the outbox, the background sender, each
// attempt's answers and recording pieces.
import { invoke } from "../../bridge";
import { record, asNumber } from "./values";

export type Quality = "online" | "unstable" | "offline";
export interface NetworkState {
  isOnline: boolean;
  quality: Quality;
}

export function networkStateOf(answer: unknown): NetworkState {
  const value = record(answer);
  const quality: Quality = value.quality === "unstable" || value.quality === "offline" ? value.quality : "online";
  const isOnline = value.is_online !== false;
  return { isOnline, quality: isOnline ? quality : "offline" };
}

export const getNetworkState = async (): Promise<NetworkState> => networkStateOf(await invoke("get_network_state"));

export interface SyncStatus {
  isProcessing: boolean;
  pendingCount: number;
  failedCount: number;
  lastSyncTime: string | null;
}
export const IDLE_SYNC_STATUS: SyncStatus = { isProcessing: false, pendingCount: 0, failedCount: 0, lastSyncTime: null };

export const getSyncStatus = async (): Promise<SyncStatus> => {
  const value = record(await invoke("get_sync_status"));
  return {
    isProcessing: value.is_processing === true,
    pendingCount: asNumber(value.pending_count),
    failedCount: asNumber(value.failed_count),
    lastSyncTime: typeof value.last_sync_time === "string" ? value.last_sync_time : null,
  };
};
export const forceRetryAllFailed = async () => asNumber(await invoke("force_retry_all_failed"));
export const getAttemptSyncStatus = async (attemptId: string) => record(await invoke("get_attempt_sync_status", { attemptId }));

// Why a file stays kept aside: no room to write it back, a look or a read that failed just now, or a return not
// made yet (one cut short, or a file whose rows could not come back with it).
export type KeptBecause = "no_room" | "unreadable" | "not_returned";
const KEPT_REASONS: readonly KeptBecause[] = ["no_room", "unreadable", "not_returned"];
// A reason this page does not know is never told as a want of room.
export const keptBecauseOf = (value: unknown): KeptBecause => KEPT_REASONS.find((known) => known === value) ?? "not_returned";

// The signed-in student's files kept aside on this computer, counted by why they stay.
export type KeptAside = Record<KeptBecause, number>;
export const NOTHING_KEPT: KeptAside = { no_room: 0, unreadable: 0, not_returned: 0 };

export interface BackgroundStatus {
  running: boolean;
  waiting: number;
  lastSentAt: string | null;
  // Among `waiting`, the items and recording pieces that ran out of tries: sent again by `syncNow`.
  failed: number;
  kept: KeptAside;
}
// The core stamps the last send in milliseconds since the epoch; the pages show times from their ISO text.
function sentAtText(value: unknown): string | null {
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) return null;
  const at = new Date(value);
  return Number.isNaN(at.getTime()) ? null : at.toISOString();
}
// The answer of `get_background_status`, which is also the payload of "background-status".
export function backgroundStatusOf(answer: unknown): BackgroundStatus {
  const value = record(answer);
  const kept = record(value.kept);
  return {
    running: value.running === true,
    waiting: asNumber(value.waiting),
    lastSentAt: sentAtText(value.lastSentAt),
    failed: asNumber(value.failed),
    kept: { no_room: asNumber(kept.no_room), unreadable: asNumber(kept.unreadable), not_returned: asNumber(kept.not_returned) },
  };
}
export const getBackgroundStatus = async (): Promise<BackgroundStatus> => backgroundStatusOf(await invoke("get_background_status"));
export const syncNow = () => invoke("sync_now").then(() => undefined);

// An attempt with work the course service has not received, which stays on this computer through a
// sign-out, one whose recording lost pieces or whose files were lost for good, or one with files the last sign-in
// could not bring back.
export interface UnsentWork {
  attempt_id: string;
  title: string;
  // What still waits: the attempt itself (not handed in, with work the service lacks, or with all of it so
  // far received), its submission or answers, its recording or attached files, or nothing that can still be
  // sent.
  state: "in_progress" | "in_progress_received" | "submitted" | "uploading" | "sent";
  lost_pieces: number;
  // Its files still kept aside on this computer; the next sign-in tries again. Why: their kept copies could not be
  // read just now (a folder that could not be entered, a disk that failed a read), else no room to bring them back,
  // else a return not made yet.
  kept_files: number;
  kept_because: KeptBecause;
  // Its attached files and set-up photo lost on this computer: their kept copy was gone or damaged.
  lost_files: number;
}
const UNSENT_STATES: readonly UnsentWork["state"][] = ["in_progress", "in_progress_received", "submitted", "uploading", "sent"];
export const listUnsentWork = async (): Promise<UnsentWork[]> => {
  const value = await invoke("list_unsent_work");
  if (!Array.isArray(value)) return [];
  return value.map((item) => {
    const entry = record(item);
    const state = UNSENT_STATES.find((known) => known === entry.state);
    return {
      attempt_id: typeof entry.attempt_id === "string" ? entry.attempt_id : "",
      title: typeof entry.title === "string" && entry.title ? entry.title : "An assessment",
      // A state this page does not know is work that waits: the student is never told it is all sent.
      state: state ?? "submitted",
      lost_pieces: asNumber(entry.lost_pieces),
      kept_files: asNumber(entry.kept_files),
      kept_because: keptBecauseOf(entry.kept_because),
      lost_files: asNumber(entry.lost_files),
    };
  });
};

export interface ChunkUploadStatus {
  videoTotal: number;
  videoUploaded: number;
  videoPending: number;
  audioTotal: number;
  audioUploaded: number;
  audioPending: number;
}
export const getChunkUploadStatus = async (attemptId: string): Promise<ChunkUploadStatus> => {
  const value = record(await invoke("get_chunk_upload_status", { attemptId }));
  return {
    videoTotal: asNumber(value.video_total),
    videoUploaded: asNumber(value.video_uploaded),
    videoPending: asNumber(value.video_pending),
    audioTotal: asNumber(value.audio_total),
    audioUploaded: asNumber(value.audio_uploaded),
    audioPending: asNumber(value.audio_pending),
  };
};

export interface AttemptSyncStatus {
  attemptId: string;
  pending: number;
  failed: number;
  submitState: string | null;
  refusal: string | null;
}
// The answer of `get_attempt_sync_status`, which is also the payload of "sync-attempt-changed".
export function attemptSyncStatusOf(answer: unknown): AttemptSyncStatus {
  const value = record(answer);
  const text = (member: unknown) => (typeof member === "string" ? member : null);
  return {
    attemptId: text(value.attempt_id) ?? "",
    pending: asNumber(value.pending),
    failed: asNumber(value.failed),
    submitState: text(value.submit_state),
    refusal: text(value.refusal),
  };
}
