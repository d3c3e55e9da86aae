// @vitest-environment happy-dom
// Two composers on one page, as the inbox shows a reply box and a first message together: each control is
// named by its own label, the one a screen reader reads and the one a click on the label focuses.
import { afterEach, expect, it } from "vitest";
import { mount, unmountAll } from "../../test/render";
import { Composer } from "./Composer";

afterEach(unmountAll);

const send = async () => {};

it("gives a reply and a first message of the same words each their own controls and labels", () => {
  const view = mount(
    <>
      <Composer label="Your message" action="Send message" withFiles onSend={send} />
      <Composer label="Your message" action="Send message" onSend={send} />
    </>,
  );
  const controls = [...view.container.querySelectorAll("textarea, input")];
  const ids = controls.map((control) => control.id);
  expect(ids).toHaveLength(3);
  expect(new Set(ids.filter(Boolean)).size).toBe(3);
  // The label whose id leads to the control, as the page resolves it: the first element of that id.
  const labelsOf = (control: Element) =>
    [...document.querySelectorAll("label")].filter((label) => document.getElementById(label.htmlFor) === control).map((label) => label.textContent);
  expect(controls.map(labelsOf)).toEqual([["Your message"], ["Attach files"], ["Your message"]]);
  for (const form of view.container.querySelectorAll("form")) {
    const label = form.querySelector("label");
    expect(label && document.getElementById(label.htmlFor)?.closest("form")).toBe(form);
  }
});
