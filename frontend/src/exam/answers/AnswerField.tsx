// The answer field of a question by its kind. Every field reports the whole new answer on each change.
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
              <input type="radio" name={`${id}-choice`} value={choice.value} checked={text === choice.value} onChange={() => onChange(textAnswer(choice.value))} />
              <span>{choice.label}</span>
            </label>
          ))}
        </fieldset>
      );
    case "multiple_select": {
      const selected = selectedOf(text);
      const toggle = (choice: string, on: boolean) => {
        const next = question.choices.map((c) => c.value).filter((c) => (c === choice ? on : selected.includes(c)));
        onChange(textAnswer(JSON.stringify(next)));
      };
      return (
        <fieldset className="answer-choices">
          <legend>Choose every answer that applies</legend>
          {question.choices.map((choice) => (
            <label key={choice.value} className="answer-choice">
              <input type="checkbox" value={choice.value} checked={selected.includes(choice.value)} onChange={(event) => toggle(choice.value, event.currentTarget.checked)} />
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
          <textarea id={id} className="answer-essay" rows={14} value={text} onChange={(event) => onChange(textAnswer(event.currentTarget.value))} />
        </div>
      );
    default:
      // Short answers, and any kind of question this page does not know, take a line of text.
      return (
        <div className="field answer-text">
          <label htmlFor={id}>Your answer</label>
          <input id={id} type="text" autoComplete="off" value={text} onChange={(event) => onChange(textAnswer(event.currentTarget.value))} />
        </div>
      );
  }
}
