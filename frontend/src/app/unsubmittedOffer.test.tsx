// @vitest-environment happy-dom
// The recovery dialog and the dashboard's card offer each attempt started and not submitted as it truly
// stands: where its answers are, how long it still runs, and "Resume" first, focused and the main action
// while its time runs; once the time is up or the assessment has closed, "Submit now" is.
import { act } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { signedInShell } from "../test/signedIn";
import { mount, unmountAll, waitUntil } from "../test/render";
import { App } from "./App";

const MINUTE = 60_000;

// Each attempt: how it is listed, what the core keeps of its time, and its answers the service lacks.
const ATTEMPTS = {
  att_run: {
    listed: { assessment_id: "asm_quiz", title: "Control Flow Quiz", answer_count: 1, is_past_close: false },
    stored: () => ({ elapsed_time: MINUTE, lastSyncTime: Date.now() }),
    unsent: 0,
  },
  att_late: {
    listed: { assessment_id: "asm_essay", title: "Essay Test", answer_count: 2, is_past_close: false },
    stored: () => ({ elapsed_time: 5 * MINUTE, lastSyncTime: Date.now() - 30 * MINUTE }),
    unsent: 2,
  },
  att_closed: {
    listed: { assessment_id: "asm_old", title: "Old Quiz", answer_count: 3, is_past_close: true },
    stored: () => ({ elapsed_time: 0, lastSyncTime: Date.now() }),
    unsent: 1,
  },
};
type Id = keyof typeof ATTEMPTS;

beforeEach(() => {
  signedInShell()
    .answer("get_local_assessments", "[]")
    .answer("check_unsubmitted_attempts", Object.entries(ATTEMPTS).map(([id, attempt]) => ({ attempt_id: id, ...attempt.listed })))
    .answer("get_attempt", (args) => JSON.stringify(ATTEMPTS[args.attemptId as Id].stored()))
    .answer("compose_attempt_details", () => JSON.stringify({ assessment_duration: 1200, close_date: null }))
    .answer("get_unsynced_answers", (args) => JSON.stringify(Array.from({ length: ATTEMPTS[args.attemptId as Id].unsent }, (_, i) => ({ question_id: `q${i}` }))));
});

afterEach(() => {
  unmountAll();
});

// Each listed attempt as a student reads it: its lines, then its buttons with the main one marked "*".
function rows(list: Element): string[][] {
  return [...list.querySelectorAll("li")].map((row) => [
    ...[...row.querySelectorAll(".item-main > span")].map((line) => line.textContent ?? ""),
    ...[...row.querySelectorAll("button")].map((button) => `${button.textContent}${button.classList.contains("primary") ? "*" : ""}`),
  ]);
}

const OFFERED = [
  ["Control Flow Quiz", "1 answer saved, received by the course service · 19 minutes left", "Resume*", "Submit now"],
  ["Essay Test", "2 answers saved on this computer only · Time is up", "Submit now*"],
  ["Old Quiz", "3 answers saved, 1 not yet received by the course service · Closed", "Submit now*"],
];

it("offers the attempts as they stand, in the dialog on the page's load and on the dashboard", async () => {
  const page = mount(<App />, "/");
  const dialog = () => page.container.querySelector<HTMLElement>("[role=dialog]");
  await waitUntil(() => expect(dialog()?.textContent).toContain("Old Quiz"));
  expect(dialog()!.querySelector("h2")?.textContent).toBe("Attempts not yet submitted");
  expect(rows(dialog()!)).toEqual(OFFERED);
  // The dialog opens on the way back into the attempt whose time runs.
  expect(document.activeElement?.textContent).toBe("Resume");
  expect(dialog()!.textContent).not.toContain("on this computer only. Submit");

  act(() => [...dialog()!.querySelectorAll("button")].find((button) => button.textContent === "Close")!.click());
  const card = () => [...page.container.querySelectorAll(".card")].find((each) => each.querySelector("h2")?.textContent === "Saved but not submitted");
  await waitUntil(() => expect(card()?.textContent).toContain("Old Quiz"));
  expect(rows(card()!)).toEqual(OFFERED);

  act(() => [...card()!.querySelectorAll("button")].find((button) => button.textContent === "Resume")!.click());
  expect(page.where()).toBe("/attempt?id=asm_quiz");
});
