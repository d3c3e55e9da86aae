// A question of the attempt details read into what the pane shows. The service's question records vary in
// their member names, so each field is taken from the first member that holds it.
// A question of the attempt details (`questions` of `compose_attempt_details`), as the service sends it.
export type ExamQuestion = Record<string, unknown> & { id: string };

export type QuestionKind = "multiple_choice" | "multiple_select" | "short_answer" | "essay" | "file_upload" | "text";

export interface Choice {
  value: string;
  label: string;
}

export interface QuestionView {
  id: string;
  kind: QuestionKind;
  html: string;
  marks: number | null;
  choices: Choice[];
  accept: string | null;
}

const KINDS: Record<string, QuestionKind> = {
  multiple_choice: "multiple_choice",
  single_choice: "multiple_choice",
  true_false: "multiple_choice",
  multiple_select: "multiple_select",
  multiple_answer: "multiple_select",
  short_answer: "short_answer",
  essay: "essay",
  long_answer: "essay",
  file_upload: "file_upload",
  file: "file_upload",
};

function text(value: unknown): string | null {
  if (typeof value === "string") return value;
  if (typeof value === "number") return String(value);
  return null;
}

function choiceOf(option: unknown): Choice | null {
  const plain = text(option);
  if (plain !== null) return { value: plain, label: plain };
  if (typeof option !== "object" || option === null) return null;
  const record = option as Record<string, unknown>;
  const label = text(record.text) ?? text(record.label) ?? text(record.value) ?? text(record.id);
  const value = text(record.id) ?? text(record.value) ?? label;
  return label !== null && value !== null ? { value, label } : null;
}

export function questionView(question: ExamQuestion): QuestionView {
  const kind = KINDS[String(question.type ?? question.question_type ?? "").toLowerCase()] ?? "text";
  const options = question.options ?? question.choices;
  const marks = question.marks ?? question.points ?? question.max_score;
  const accepted = question.accepted_types;
  return {
    id: question.id,
    kind,
    html: text(question.question_text) ?? text(question.text) ?? text(question.question) ?? "",
    marks: typeof marks === "number" && Number.isFinite(marks) ? marks : null,
    choices: Array.isArray(options) ? options.map(choiceOf).filter((choice): choice is Choice => choice !== null) : [],
    accept: Array.isArray(accepted) && accepted.every((type) => typeof type === "string") ? accepted.join(",") : null,
  };
}

// The chosen values of a multiple-select answer (a JSON list in the answer text).
export function selectedOf(answerText: string): string[] {
  try {
    const list: unknown = JSON.parse(answerText);
    return Array.isArray(list) ? list.map((item) => String(item)) : [];
  } catch {
    return [];
  }
}

export function marksLabel(marks: number): string {
  return `${marks} ${marks === 1 ? "mark" : "marks"}`;
}
