// The recording sessions of the camera and microphone: opening one per recorder run, closing the ones a
// previous page left open, and closing a run when it ends.
import {
  createRecordingSession,
  getSessionsForAttempt,
  updateRecordingSession,
  type RecordingType,
  type SignIn,
} from "../../services/core";

export const INTERRUPTED_ON_START = "Session interrupted (page refresh/hot-reload)";
export const INTERRUPTED_UNOWNED = "Session interrupted (refresh/close)";
// A session younger than this may belong to a recorder that is starting in another page right now.
export const UNOWNED_GRACE_MS = 5_000;

const RECORDED_HERE: readonly string[] = ["camera", "audio"];

// A page that reloads mid-exam leaves its session of the type "recording": it is closed as failed before
// a new one is opened. The chunks of an attempt are numbered per type across its sessions (their files and
// the service know a chunk by attempt, type and index), so the new session goes on from the highest index
// an earlier session of the type reached.
// Every call goes under the sign-in the recorders started in.
export async function openSession(attemptId: string, type: RecordingType, now: () => number, under: SignIn): Promise<number> {
  const sessions = await getSessionsForAttempt(attemptId, under);
  let next = 0;
  for (const session of sessions) {
    if (session.sessionType !== type) continue;
    next = Math.max(next, session.currentChunkIndex);
    if (session.status !== "recording") continue;
    await updateRecordingSession(session.id, { status: "failed", stoppedAt: now(), errorMessage: INTERRUPTED_ON_START }, under);
  }
  const id = await createRecordingSession(attemptId, type, under);
  if (next > 0) await updateRecordingSession(id, { currentChunkIndex: next }, under);
  return id;
}

// Camera and microphone sessions still shown as recording that none of this page's recorders owns.
export async function closeUnownedSessions(attemptId: string, owned: ReadonlySet<number>, now: () => number, under: SignIn): Promise<void> {
  const sessions = await getSessionsForAttempt(attemptId, under);
  const at = now();
  for (const session of sessions) {
    if (!RECORDED_HERE.includes(session.sessionType) || session.status !== "recording" || owned.has(session.id)) continue;
    if (at - session.startedAt <= UNOWNED_GRACE_MS) continue;
    await updateRecordingSession(session.id, { status: "stopped", stoppedAt: at, errorMessage: INTERRUPTED_UNOWNED }, under);
  }
}

export const completeSession = (sessionId: number, now: () => number, under: SignIn) =>
  updateRecordingSession(sessionId, { status: "completed", stoppedAt: now() }, under);

export const failSession = (sessionId: number, errorMessage: string, now: () => number, under: SignIn) =>
  updateRecordingSession(sessionId, { status: "failed", stoppedAt: now(), errorMessage }, under);
