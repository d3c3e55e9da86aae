// @vitest-environment happy-dom
// Work saved on this computer but never submitted is offered once per page load, and "Submit now" sends it
// through the core with the attempt's own ids.
import { act } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { FakeShell } from "../test/fakeShell";
import { mount, unmountAll, waitUntil } from "../test/render";
import { App } from "./App";

let shell: FakeShell;

beforeEach(() => {
  shell = new FakeShell().install();
  const session = {
    user: { id: "u1", role: "student", name: "Ada Obi", kyc_status: "verified" },
    tokens: { accessToken: "at-1" },
    expires: new Date(Date.now() + 3_600_000).toISOString(),
  };
  shell
    .answer("get_session", JSON.stringify(session))
    .answer("get_network_state", { is_online: false, quality: "offline" })
    .answer("get_sync_status", { pending_count: 0, failed_count: 0 })
    .answer("get_current_version", "0.4.0")
    .answer("check_unsubmitted_attempts", [
      { attempt_id: "att_1", assessment_id: "asm_1", title: "Midterm", answer_count: 4, is_past_close: false },
      { attempt_id: "att_2", assessment_id: "asm_2", title: "Quiz 2", answer_count: 1, is_past_close: true },
    ])
    .answer("submit_assessment", (args) => {
      if (args.attemptId === "att_2") throw new Error("Maximum submissions reached");
      return { success: true, status: "pending_submission", reason: null, message: null };
    });
});

afterEach(() => {
  unmountAll();
});

it("offers each saved attempt once, submits with its ids and tells how each went", async () => {
  const page = mount(<App />, "/settings/about");
  const dialog = () => page.container.querySelector<HTMLElement>("[role=dialog]");
  await waitUntil(() => expect(dialog()?.textContent).toContain("Quiz 2"));
  // A closed attempt can no longer be resumed, only submitted.
  expect([...dialog()!.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Resume", "Submit now", "Submit now", "Close"]);

  const [, submitFirst, submitSecond] = dialog()!.querySelectorAll("button");
  act(() => submitFirst.click());
  await waitUntil(() => expect(dialog()!.textContent).toContain("it will be sent when you're back online"));
  act(() => submitSecond.click());
  await waitUntil(() => expect(dialog()!.textContent).toContain("You have used all attempts"));
  expect(shell.calls("submit_assessment")).toEqual([
    { attemptId: "att_1", assessmentId: "asm_1" },
    { attemptId: "att_2", assessmentId: "asm_2" },
  ]);
  expect(shell.calls("check_unsubmitted_attempts")).toHaveLength(1);
  expect(page.where()).toBe("/settings/about");
});
