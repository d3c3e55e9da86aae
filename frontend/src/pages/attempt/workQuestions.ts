// The questions of an assignment in their order, numbered as the student sees them.
import { questionView, type ExamQuestion } from "../../exam/answers/questionModel";

export interface WorkQuestion {
  id: string;
  number: number;
  type: string;
  text: string;
  // The file types a file answer takes, as the file picker's accept list; null for any.
  accept: string | null;
}

export function workQuestionsOf(raw: unknown): WorkQuestion[] {
  const list = Array.isArray(raw) ? (raw as Record<string, unknown>[]) : [];
  return list
    .filter((question) => typeof question.id === "string")
    .map((question, index) => ({ question, order: typeof question.order === "number" ? question.order : index }))
    .sort((a, b) => a.order - b.order)
    .map(({ question }, index) => ({
      id: question.id as string,
      number: index + 1,
      type: typeof question.type === "string" ? question.type : "",
      text: typeof question.question_text === "string" ? question.question_text : "",
      accept: questionView(question as ExamQuestion).accept,
    }));
}
