// The answer queue of one attempt, writing through `save_answer`, with its save states as view state.
// Every edit is also kept in the core's store until the core holds it (see pendingAnswers.ts). The queue
// writes under the sign-in the attempt's view opened in: a write still queued when its student signs out
// is refused by the core, and the queue then ends quietly, writing and keeping nothing more.
import { useEffect, useMemo, useState } from "react";
import { isEndedSignIn, saveAnswer, signInNow } from "../../services/core";
import { createAnswerQueue, type AnswerQueue } from "./answerQueue";
import { createPendingJournal } from "./pendingAnswers";

export function useAnswerQueue(attemptId: string): AnswerQueue {
  const queue = useMemo(() => {
    const signIn = signInNow();
    const journal = createPendingJournal(attemptId);
    let stopped = false;
    const inner = createAnswerQueue(async (questionId, value) => {
      try {
        await saveAnswer(attemptId, questionId, value.answerText, value.answerUrl, value.metadata, signIn);
      } catch (reason) {
        if (!isEndedSignIn(reason)) throw reason;
        stopped = true;
        inner.drop();
        return;
      }
      journal.forget(questionId, value);
    });
    return {
      ...inner,
      edit(questionId, value) {
        if (stopped) return;
        journal.remember(questionId, value);
        inner.edit(questionId, value);
      },
      // The attempt was submitted and the submission carries its answers: the queue stops, and an edit
      // still arriving is neither written nor kept.
      drop() {
        stopped = true;
        journal.clear();
        inner.drop();
      },
    } satisfies AnswerQueue;
  }, [attemptId]);
  const [, setRevision] = useState(0);
  // Writes outlive the view: a queue left behind by an unmount still finishes what it holds.
  useEffect(() => queue.subscribe(() => setRevision((n) => n + 1)), [queue]);
  return queue;
}
