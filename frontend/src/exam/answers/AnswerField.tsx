// The answer field of a question by its kind. Every field reports the whole new answer on each change.
// The fields are not controlled: the page re-renders while answers are saved, and a render that lands in
// the middle of a click or a key press (a save finishing during the event) would set a controlled field
// back to its previous value before React reports the change, and the student's pick or key would be
// lost. The browser holds the field's state; `value` is the answer it starts from (the field is mounted
// again for each question).
import { useId } from "react";
import type { AnswerValue } from "./answerQueue";
import { selectedOf, type QuestionView } from "./questionModel";

export interface AnswerFieldProps {
  question: QuestionView;
  value: AnswerValue | undefined;
  onChange: (value: AnswerValue) => void;
}

const textAnswer = (answerText: string): AnswerValue => ({ answerText, answerUrl: null, metadata: null });

export function AnswerField({ question, value, onChange }: AnswerFieldProps) {
  const id = useId();
  const text = value?.answerText ?? "";
  switch (question.kind) {
    case "multiple_choice":
      return (
        <fieldset className="answer-choices">
          <legend>Choose one answer</legend>
          {question.choices.map((choice) => (
            <label key={choice.value} className="answer-choice">
              <input type="radio" name={`${id}-choice`} value={choice.value} defaultChecked={text === choice.value} onChange={() => onChange(textAnswer(choice.value))} />
              <span>{choice.label}</span>
            </label>
          ))}
        </fieldset>
      );
    case "multiple_select": {
      const selected = selectedOf(text);
      // The boxes as they stand now, in the question's order.
      const report = (box: HTMLInputElement) => {
        const ticked = new Set(Array.from(box.closest("fieldset")?.querySelectorAll<HTMLInputElement>("input:checked") ?? [], (input) => input.value));
        onChange(textAnswer(JSON.stringify(question.choices.map((c) => c.value).filter((c) => ticked.has(c)))));
      };
      return (
        <fieldset className="answer-choices">
          <legend>Choose every answer that applies</legend>
          {question.choices.map((choice) => (
            <label key={choice.value} className="answer-choice">
              <input type="checkbox" value={choice.value} defaultChecked={selected.includes(choice.value)} onChange={(event) => report(event.currentTarget)} />
              <span>{choice.label}</span>
            </label>
          ))}
        </fieldset>
      );
    }
    case "essay":
      return (
        <div className="field answer-text">
          <label htmlFor={id}>Your answer</label>
          <textarea id={id} className="answer-essay" rows={14} defaultValue={text} onChange={(event) => onChange(textAnswer(event.currentTarget.value))} />
        </div>
      );
    default:
      // Short answers, and any kind of question this page does not know, take a line of text.
      return (
        <div className="field answer-text">
          <label htmlFor={id}>Your answer</label>
          <input id={id} type="text" autoComplete="off" defaultValue={text} onChange={(event) => onChange(textAnswer(event.currentTarget.value))} />
        </div>
      );
  }
}
