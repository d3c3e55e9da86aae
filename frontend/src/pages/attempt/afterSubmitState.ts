// What the after-submit page shows: which submission it is about, where its answers and recordings
// stand, and when the recording upload needs no more polling.
import type { AttemptSyncStatus, ChunkUploadStatus } from "../../services/core";

export interface LocalSubmission {
  attempt_id: string;
  submission_number: number;
  synced: boolean;
  submitted_at: string | number | null;
}

export function submissionsOf(list: Record<string, unknown>[]): LocalSubmission[] {
  return list.map((entry) => ({
    attempt_id: String(entry.attempt_id ?? ""),
    submission_number: typeof entry.submission_number === "number" ? entry.submission_number : 0,
    synced: entry.synced === true || entry.synced === 1,
    submitted_at: typeof entry.submitted_at === "string" || typeof entry.submitted_at === "number" ? entry.submitted_at : null,
  }));
}

// The latest submission (of the attempt, when one is named) by its number.
export function latestSubmission(submissions: LocalSubmission[], attemptId: string | null): LocalSubmission | null {
  const chosen = attemptId ? submissions.filter((submission) => submission.attempt_id === attemptId) : submissions;
  return chosen.reduce<LocalSubmission | null>(
    (latest, submission) => (!latest || submission.submission_number > latest.submission_number ? submission : latest),
    null,
  );
}

export type AfterSubmitState =
  | "sent"
  | "sending"
  | "offline"
  | "practice"
  | "recordingNotSent"
  | "attemptsUsed"
  | "notAccepted"
  | "signIn"
  | "retrying"
  | "failed";

export interface StateInputs {
  submission: Pick<LocalSubmission, "synced"> | null;
  // Null while none could be read.
  sync: AttemptSyncStatus | null;
  uploads: ChunkUploadStatus | null;
  online: boolean;
  practice: boolean;
}

function pendingChunks(uploads: ChunkUploadStatus | null): number {
  return uploads ? uploads.videoPending + uploads.audioPending : 0;
}

function totalChunks(uploads: ChunkUploadStatus | null): number {
  return uploads ? uploads.videoTotal + uploads.audioTotal : 0;
}

// Recording pieces the sender has stopped trying (after its tries ran out, or with the file gone): neither
// sent nor waiting.
export function chunksNotSent(uploads: ChunkUploadStatus | null): number {
  if (!uploads) return 0;
  return Math.max(0, totalChunks(uploads) - uploads.videoUploaded - uploads.audioUploaded - pendingChunks(uploads));
}

// The answers reached the service: the submission is marked synced, or its queue item is gone.
export function answersSent({ submission, sync }: Pick<StateInputs, "submission" | "sync">): boolean {
  return submission?.synced === true || (sync !== null && sync.submitState === null);
}

// What of the attempt still waits to be sent: its recording pieces and the reports queued for it.
function waitingOfAttempt(uploads: ChunkUploadStatus | null, sync: AttemptSyncStatus | null): number {
  return pendingChunks(uploads) + (sync?.pending ?? 0);
}

export function afterSubmitState({ submission, sync, uploads, online, practice }: StateInputs): AfterSubmitState {
  if (answersSent({ submission, sync })) {
    if (waitingOfAttempt(uploads, sync) > 0) return online ? "sending" : "offline";
    // Never "sent" while part of the recording stays behind: the share would say less than 100 beside it.
    if (chunksNotSent(uploads) > 0) return "recordingNotSent";
    return practice ? "practice" : "sent";
  }
  if (sync?.submitState === "refused") return sync.refusal === "attempts_used" ? "attemptsUsed" : "notAccepted";
  if (sync?.submitState === "needs_signin") return "signIn";
  if (!online) return "offline";
  // A try that did not go through is tried again by itself: only tries run out need the student.
  if (sync?.submitState === "retrying") return "retrying";
  if (sync?.submitState === "failed") return "failed";
  return "sending";
}

// How much of the attempt has been sent, in whole percent: the uploaded recording pieces out of all of them
// and of the reports still queued. Rounded down, so that it says 100 only once nothing of the attempt waits;
// null when the attempt recorded nothing.
export function sentShare(uploads: ChunkUploadStatus | null, sync: AttemptSyncStatus | null): number | null {
  const total = totalChunks(uploads);
  if (!uploads || total === 0) return null;
  const uploaded = uploads.videoUploaded + uploads.audioUploaded;
  return Math.floor((uploaded / (total + (sync?.pending ?? 0))) * 100);
}

export const FRESH_SUBMISSION_MS = 1_800_000;

export function isFresh(submittedAt: string | number | null, nowMs: number): boolean {
  const at = typeof submittedAt === "number" ? submittedAt : submittedAt ? Date.parse(submittedAt) : Number.NaN;
  return Number.isFinite(at) && nowMs - at < FRESH_SUBMISSION_MS;
}

// Once the service has every piece and the submission, the core removes the pieces, their rows with their
// files, to give their space back, and never before: an answer with no pieces after one with some is that
// removal, which may come between two reads with the last pieces' upload. The page goes on showing the
// pieces it saw, every one sent.
export function afterGivingBack(before: ChunkUploadStatus | null, now: ChunkUploadStatus): ChunkUploadStatus {
  if (before === null || totalChunks(before) === 0 || totalChunks(now) > 0) return now;
  return {
    videoTotal: before.videoTotal,
    videoUploaded: before.videoTotal,
    videoPending: 0,
    audioTotal: before.audioTotal,
    audioUploaded: before.audioTotal,
    audioPending: 0,
  };
}

// Polling of the upload status ends after two answers in a row with recordings present and none pending:
// one such answer can come between two pieces of a recording still being written.
export function createUploadPollStop() {
  let idleAnswers = 0;
  return (uploads: ChunkUploadStatus): boolean => {
    const idle = pendingChunks(uploads) === 0 && totalChunks(uploads) > 0;
    idleAnswers = idle ? idleAnswers + 1 : 0;
    return idleAnswers >= 2;
  };
}
