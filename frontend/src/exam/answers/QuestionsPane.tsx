// Contract of the questions and answers of the exam (being built): the questions with their answer
// fields, flags and file answers, and the per-question queue of answer writes.
import type { RefObject } from "react";

// A question of the attempt details (`questions` of `compose_attempt_details`), as the service sends it.
export type ExamQuestion = Record<string, unknown> & { id: string };

export interface AnswersHandle {
  // Resolves once every queued answer write has finished (succeeded or failed).
  flushAll: () => Promise<void>;
  // Forgets every queued write (after a successful submission).
  drop: () => void;
  // Questions with an answer that counts, and all questions.
  summary: () => { answered: number; total: number };
}

export interface QuestionsPaneProps {
  attemptId: string;
  assessmentId: string;
  questions: ExamQuestion[];
  // The exam's key blocking is on: released around the file picker.
  keyboardLockdown: boolean;
  handle: RefObject<AnswersHandle | null>;
}

export function QuestionsPane(_props: QuestionsPaneProps) {
  return <p>not implemented: the exam questions</p>;
}
