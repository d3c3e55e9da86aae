// @vitest-environment happy-dom
// The answer fields while the page re-renders in the middle of the student's click or key press, as it
// does when a save finishes during the event: every pick and every key still reaches the answer.
import { act, useState } from "react";
import { flushSync } from "react-dom";
import { afterEach, describe, expect, it } from "vitest";
import { mount, unmountAll } from "../../test/render";
import type { AnswerValue } from "./answerQueue";
import { AnswerField } from "./AnswerField";
import { questionView } from "./questionModel";

const CHOICES = [{ id: "a", text: "Membrane" }, { id: "b", text: "Nucleus" }, { id: "c", text: "Ribosomes" }];

let renderNow: (() => void) | null = null;
let reported: AnswerValue[] = [];

// The page around the field: it holds the answer as the questions pane does and can be made to render at
// once, from inside an event the field is handling.
function Host({ question, initial }: { question: Record<string, unknown>; initial?: string }) {
  const [value, setValue] = useState<AnswerValue | undefined>(initial === undefined ? undefined : { answerText: initial, answerUrl: null, metadata: null });
  const [, setRenders] = useState(0);
  renderNow = () => flushSync(() => setRenders((n) => n + 1));
  return (
    <AnswerField
      question={questionView({ id: "q", ...question })}
      value={value}
      onChange={(next) => {
        reported.push(next);
        setValue(next);
      }}
    />
  );
}

// A render of the page between the browser's change of the field and React's report of it.
function renderDuring(type: string) {
  const listener = () => renderNow?.();
  document.addEventListener(type, listener, true);
  return () => document.removeEventListener(type, listener, true);
}

afterEach(() => {
  unmountAll();
  reported = [];
});

describe("an answer field while the page renders during the student's event", () => {
  it.each([
    { kind: "multiple_select", picks: ["a", "c"], answer: '["a","c"]', checked: ["a", "c"] },
    { kind: "multiple_select", picks: ["a", "c", "a"], answer: '["c"]', checked: ["c"] },
    { kind: "multiple_choice", picks: ["b", "c"], answer: "c", checked: ["c"] },
  ])("$kind: picks $picks give $answer", ({ kind, picks, answer, checked }) => {
    const page = mount(<Host question={{ type: kind, options: CHOICES }} />);
    const stop = renderDuring("click");
    for (const pick of picks) act(() => page.container.querySelector<HTMLInputElement>(`input[value="${pick}"]`)!.click());
    stop();
    expect(reported.at(-1)?.answerText).toBe(answer);
    expect(reported).toHaveLength(picks.length);
    const shown = [...page.container.querySelectorAll<HTMLInputElement>("input:checked")].map((input) => input.value);
    expect(shown).toEqual(checked);
  });

  it.each([
    { kind: "short_answer", selector: "input[type=text]", prototype: HTMLInputElement.prototype },
    { kind: "essay", selector: "textarea", prototype: HTMLTextAreaElement.prototype },
  ])("$kind: every key reaches the answer", ({ kind, selector, prototype }) => {
    const page = mount(<Host question={{ type: kind }} initial="Mito" />);
    const field = page.container.querySelector<HTMLInputElement | HTMLTextAreaElement>(selector)!;
    expect(field.value).toBe("Mito");
    const setValue = Object.getOwnPropertyDescriptor(prototype, "value")!.set!;
    const stop = renderDuring("input");
    for (const key of "sis") {
      act(() => {
        setValue.call(field, field.value + key);
        field.dispatchEvent(new Event("input", { bubbles: true }));
      });
    }
    stop();
    expect(reported.map((value) => value.answerText)).toEqual(["Mitos", "Mitosi", "Mitosis"]);
    expect(field.value).toBe("Mitosis");
  });

  it("starts from the saved answer", () => {
    const page = mount(<Host question={{ type: "multiple_select", options: CHOICES }} initial='["b","c"]' />);
    const shown = [...page.container.querySelectorAll<HTMLInputElement>("input:checked")].map((input) => input.value);
    expect(shown).toEqual(["b", "c"]);
  });
});
