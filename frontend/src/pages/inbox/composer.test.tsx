// @vitest-environment happy-dom
// Two composers on one page, as the inbox shows a reply box and a first message together: each control is
// named by its own label, the one a screen reader reads and the one a click on the label focuses. The text
// box keeps what the student typed when its form renders again between the field taking the text and the
// page hearing of it, and empties itself once the text is sent.
import { act, useState } from "react";
import { afterEach, expect, it } from "vitest";
import { mount, unmountAll, waitUntil } from "../../test/render";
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

let renderAgain: () => void = () => undefined;

// A page around the composer that renders it again on demand, as a read coming in does.
function Page({ sent }: { sent: string[] }) {
  const [round, setRound] = useState(0);
  renderAgain = () => setRound((n) => n + 1);
  return (
    <Composer label={`Message ${round}`} action="Send" onSend={async (text) => void sent.push(text)} />
  );
}

it("keeps the typed text through a render before the input event, and sends it once", async () => {
  const sent: string[] = [];
  const page = mount(<Page sent={sent} />);
  const box = page.container.querySelector<HTMLTextAreaElement>("textarea")!;
  const sendButton = () => page.container.querySelector<HTMLButtonElement>("button[type=submit]")!;
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(box, "When is the lab open?");
  act(() => renderAgain());
  act(() => void box.dispatchEvent(new Event("input", { bubbles: true })));
  expect(box.value).toBe("When is the lab open?");
  expect(sendButton().disabled).toBe(false);

  act(() => box.form!.requestSubmit());
  await waitUntil(() => expect(sent).toEqual(["When is the lab open?"]));
  await waitUntil(() => expect(box.value).toBe(""));
  expect(sendButton().disabled).toBe(true);
});
