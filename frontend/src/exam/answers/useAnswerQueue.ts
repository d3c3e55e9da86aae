// The answer queue of one attempt, writing through `save_answer`, with its save states as view state.
import { useEffect, useMemo, useState } from "react";
import { saveAnswer } from "../../bridge/core";
import { createAnswerQueue, type AnswerQueue } from "./answerQueue";

export function useAnswerQueue(attemptId: string): AnswerQueue {
  const queue = useMemo(
    () => createAnswerQueue((questionId, value) => saveAnswer(attemptId, questionId, value.answerText, value.answerUrl, value.metadata)),
    [attemptId],
  );
  const [, setRevision] = useState(0);
  // Writes outlive the view: a queue left behind by an unmount still finishes what it holds.
  useEffect(() => queue.subscribe(() => setRevision((n) => n + 1)), [queue]);
  return queue;
}
