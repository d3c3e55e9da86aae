// The answer queue of one attempt, writing through `save_answer`, with its save states as view state.
// Every edit is also kept in the page's storage until the core holds it (see pendingAnswers.ts).
import { useEffect, useMemo, useState } from "react";
import { saveAnswer } from "../../bridge/core";
import { createAnswerQueue, type AnswerQueue } from "./answerQueue";
import { clearPendingAnswers, forgetPendingAnswer, rememberPendingAnswer } from "./pendingAnswers";

export function useAnswerQueue(attemptId: string): AnswerQueue {
  const queue = useMemo(() => {
    const inner = createAnswerQueue(async (questionId, value) => {
      await saveAnswer(attemptId, questionId, value.answerText, value.answerUrl, value.metadata);
      forgetPendingAnswer(attemptId, questionId, value);
    });
    return {
      ...inner,
      edit(questionId, value) {
        rememberPendingAnswer(attemptId, questionId, value);
        inner.edit(questionId, value);
      },
      drop() {
        clearPendingAnswers(attemptId);
        inner.drop();
      },
    } satisfies AnswerQueue;
  }, [attemptId]);
  const [, setRevision] = useState(0);
  // Writes outlive the view: a queue left behind by an unmount still finishes what it holds.
  useEffect(() => queue.subscribe(() => setRevision((n) => n + 1)), [queue]);
  return queue;
}
