// Answer edits not yet written by the core, kept as they are typed in the core's encrypted data cache
// (never in the web view's own storage, which lies unencrypted on disk): the queue writes one question
// at a time, so an edit can wait behind a write in flight, and a reload or a closed window at that moment
// would otherwise lose it. The exam replays what is left here when it opens again.
import { getCachedData, isEndedSignIn, saveCachedData, signInNow, type SignIn } from "../../services/core";
import type { AnswerValue } from "./answerQueue";

const PREFIX = "pending_answers:";

export interface CacheStore {
  get(key: string): Promise<string | null>;
  save(key: string, data: string): Promise<void>;
}

// The core's data cache, written under the sign-in the journal began in.
const coreCache = (under: SignIn): CacheStore => ({ get: getCachedData, save: (key, data) => saveCachedData(key, data, under) });

type Pending = Record<string, AnswerValue>;

function parsed(text: string | null): Pending {
  try {
    const kept: unknown = JSON.parse(text ?? "{}");
    return typeof kept === "object" && kept !== null && !Array.isArray(kept) ? (kept as Pending) : {};
  } catch {
    return {};
  }
}

export async function readPendingAnswers(attemptId: string, store: CacheStore = coreCache(signInNow())): Promise<Map<string, AnswerValue>> {
  const answers = new Map<string, AnswerValue>();
  let text: string | null;
  try {
    text = await store.get(PREFIX + attemptId);
  } catch (reason) {
    console.warn("[AnswerQueue] Could not read the unsent answers:", reason);
    return answers;
  }
  for (const [questionId, value] of Object.entries(parsed(text))) {
    if (value && typeof value.answerText === "string") answers.set(questionId, value);
  }
  return answers;
}

export interface PendingJournal {
  remember(questionId: string, value: AnswerValue): void;
  // Forgets a question's edit once the core holds it, unless a newer edit came meanwhile.
  forget(questionId: string, written: AnswerValue): void;
  clear(): void;
  // Resolves once the journal's latest state has been handed to the core.
  settled(): Promise<void>;
}

// The journal of one attempt. Writes go to the core one at a time, each carrying the whole journal as it
// is when the write starts, so the last write to land is always the latest state however the edits come.
// Once its student has signed out the journal writes nothing more.
export function createPendingJournal(attemptId: string, store: CacheStore = coreCache(signInNow())): PendingJournal {
  const pending = new Map<string, AnswerValue>();
  let writing: Promise<void> | null = null;
  let dirty = false;
  let ended = false;

  async function writeUntilClean(): Promise<void> {
    while (dirty && !ended) {
      dirty = false;
      try {
        await store.save(PREFIX + attemptId, JSON.stringify(Object.fromEntries(pending)));
      } catch (reason) {
        if (isEndedSignIn(reason)) ended = true;
        // The in-memory queue still holds the edit; the next change writes the journal again.
        else console.warn("[AnswerQueue] Could not keep an unsent answer:", reason);
      }
    }
    writing = null;
  }

  function changed(): void {
    dirty = true;
    writing ??= writeUntilClean();
  }

  return {
    remember(questionId, value) {
      pending.set(questionId, value);
      changed();
    },
    forget(questionId, written) {
      const kept = pending.get(questionId);
      if (kept === undefined || JSON.stringify(kept) !== JSON.stringify(written)) return;
      pending.delete(questionId);
      changed();
    },
    clear() {
      pending.clear();
      changed();
    },
    settled: () => writing ?? Promise.resolve(),
  };
}
