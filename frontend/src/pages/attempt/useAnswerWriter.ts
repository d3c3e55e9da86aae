// The assignment's answers, each change written at once with `save_answer`; a failed write is shown and
// can be sent again with the same values.
import { useCallback, useRef, useState } from "react";
import * as core from "../../services/core";
// The shape of an answer as the exam's answer fields hand it over, so that a file answer saves through
// this writer as well.
import type { AnswerValue } from "../../exam/answers/answerQueue";

export type WriteState = "idle" | "saving" | "saved" | "failed";

export function useAnswerWriter(attemptId: string) {
  const [states, setStates] = useState<Record<string, WriteState>>({});
  const failed = useRef(new Map<string, AnswerValue>());
  // Only the answer to the latest write of a question decides what the student sees.
  const latest = useRef(new Map<string, number>());
  const write = useCallback(
    async (questionId: string, value: AnswerValue) => {
      const round = (latest.current.get(questionId) ?? 0) + 1;
      latest.current.set(questionId, round);
      setStates((previous) => ({ ...previous, [questionId]: "saving" }));
      let state: WriteState = "saved";
      try {
        await core.saveAnswer(attemptId, questionId, value.answerText, value.answerUrl, value.metadata);
        failed.current.delete(questionId);
      } catch (reason) {
        console.error("[Assignment] Could not save the answer:", reason instanceof Error ? reason.message : reason);
        if (latest.current.get(questionId) === round) failed.current.set(questionId, value);
        state = "failed";
      }
      if (latest.current.get(questionId) === round) setStates((previous) => ({ ...previous, [questionId]: state }));
    },
    [attemptId],
  );
  const retry = useCallback(
    (questionId: string) => {
      const value = failed.current.get(questionId);
      if (value) void write(questionId, value);
    },
    [write],
  );
  const anyUnsaved = Object.values(states).some((state) => state === "failed" || state === "saving");
  return { states, write, retry, anyUnsaved };
}
