// The saved answers and flags of an attempt, read from the core and kept fresh for 30 s within the page:
// a view mounted again soon after reuses the read. Edits made since are written into the kept copy, so a
// reused read never shows less than the student typed.
import { getAnswersForAttempt, getFlagsForAttempt } from "../../services/core";
import type { AnswerValue } from "./answerQueue";

export const FRESH_MS = 30_000;

interface Kept<T> {
  at: number;
  value: Promise<T>;
}

export function createFreshReads<T>(read: (key: string) => Promise<T>, now: () => number = Date.now, freshMs = FRESH_MS) {
  const kept = new Map<string, Kept<T>>();
  function keep(key: string, at: number, value: Promise<T>): Promise<T> {
    kept.set(key, { at, value });
    // A failed read is not kept: the next view reads again.
    value.catch(() => {
      if (kept.get(key)?.value === value) kept.delete(key);
    });
    return value;
  }
  return {
    get(key: string): Promise<T> {
      const entry = kept.get(key);
      if (entry && now() - entry.at < freshMs) return entry.value;
      return keep(key, now(), read(key));
    },
    // Changes the kept copy (when there is one) without making it fresher.
    update(key: string, change: (value: T) => T): void {
      const entry = kept.get(key);
      if (entry) keep(key, entry.at, entry.value.then(change));
    },
  };
}

// The student's answer as the core keeps it: `student_answer` {text, url, metadata}, where metadata may
// arrive as JSON text. A plain text answer is taken as the text.
export function answerValueOf(stored: unknown): AnswerValue {
  if (typeof stored === "string") return { answerText: stored, answerUrl: null, metadata: null };
  const answer = typeof stored === "object" && stored !== null ? (stored as Record<string, unknown>) : {};
  let metadata: unknown = answer.metadata ?? null;
  if (typeof metadata === "string") {
    try {
      metadata = JSON.parse(metadata);
    } catch {
      metadata = null;
    }
  }
  return {
    answerText: typeof answer.text === "string" ? answer.text : "",
    answerUrl: typeof answer.url === "string" ? answer.url : null,
    metadata: typeof metadata === "object" && metadata !== null && !Array.isArray(metadata) ? (metadata as Record<string, unknown>) : null,
  };
}

export type SavedAnswers = Map<string, AnswerValue>;

async function readAnswers(attemptId: string): Promise<SavedAnswers> {
  const saved: SavedAnswers = new Map();
  for (const row of await getAnswersForAttempt(attemptId)) {
    if (typeof row.question_id === "string") saved.set(row.question_id, answerValueOf(row.student_answer));
  }
  return saved;
}

async function readFlags(attemptId: string): Promise<Set<string>> {
  return new Set((await getFlagsForAttempt(attemptId)).filter((id) => typeof id === "string"));
}

export const savedAnswers = createFreshReads(readAnswers);
export const savedFlags = createFreshReads(readFlags);

export function keepAnswer(attemptId: string, questionId: string, value: AnswerValue): void {
  savedAnswers.update(attemptId, (answers) => new Map(answers).set(questionId, value));
}

// Flags are kept by flipping, as they are toggled.
export function flipKeptFlag(attemptId: string, questionId: string): void {
  savedFlags.update(attemptId, (flags) => {
    const next = new Set(flags);
    if (!next.delete(questionId)) next.add(questionId);
    return next;
  });
}
