// Answer edits not yet written by the core, mirrored in the page's storage as they are typed: the queue
// writes one question at a time, so an edit can wait behind a write in flight, and a reload or a closed
// window at that moment would otherwise lose it. The exam replays what is left here when it opens again.
import type { AnswerValue } from "./answerQueue";

const PREFIX = "kivo.pending-answers.";

type Pending = Record<string, AnswerValue>;

function read(storage: Storage, attemptId: string): Pending {
  try {
    const kept: unknown = JSON.parse(storage.getItem(PREFIX + attemptId) ?? "{}");
    return typeof kept === "object" && kept !== null && !Array.isArray(kept) ? (kept as Pending) : {};
  } catch {
    return {};
  }
}

function write(storage: Storage, attemptId: string, pending: Pending): void {
  try {
    if (Object.keys(pending).length === 0) storage.removeItem(PREFIX + attemptId);
    else storage.setItem(PREFIX + attemptId, JSON.stringify(pending));
  } catch (reason) {
    // A full or missing storage leaves only the in-memory queue, as before.
    console.warn("[AnswerQueue] Could not keep an unsent answer:", reason);
  }
}

export function rememberPendingAnswer(attemptId: string, questionId: string, value: AnswerValue, storage: Storage = localStorage): void {
  write(storage, attemptId, { ...read(storage, attemptId), [questionId]: value });
}

// Forgets a question's edit once the core holds it, unless a newer edit came meanwhile.
export function forgetPendingAnswer(attemptId: string, questionId: string, written: AnswerValue, storage: Storage = localStorage): void {
  const pending = read(storage, attemptId);
  if (!(questionId in pending) || JSON.stringify(pending[questionId]) !== JSON.stringify(written)) return;
  delete pending[questionId];
  write(storage, attemptId, pending);
}

export function readPendingAnswers(attemptId: string, storage: Storage = localStorage): Map<string, AnswerValue> {
  const pending = read(storage, attemptId);
  const answers = new Map<string, AnswerValue>();
  for (const [questionId, value] of Object.entries(pending)) {
    if (value && typeof value.answerText === "string") answers.set(questionId, value);
  }
  return answers;
}

export function clearPendingAnswers(attemptId: string, storage: Storage = localStorage): void {
  write(storage, attemptId, {});
}
