// @vitest-environment happy-dom
// A reload in the middle of an exam brings the student back into it: the recovery dialog leaves that
// assessment out, also once the window has moved on from the exam (to its after-submit page).
import { act } from "react";
import { useNavigate } from "react-router";
import { afterEach, beforeEach, expect, it } from "vitest";
import { FakeShell } from "../test/fakeShell";
import { mount, unmountAll, waitUntil } from "../test/render";
import { assessmentInExam, RecoveryDialog } from "./RecoveryDialog";

let go: (path: string) => void = () => undefined;

function Navigator() {
  const navigate = useNavigate();
  go = (path) => void navigate(path);
  return null;
}

beforeEach(() => {
  new FakeShell()
    .install()
    .answer("check_unsubmitted_attempts", [
      { attempt_id: "att_1", assessment_id: "asm_1", title: "Midterm", answer_count: 4, is_past_close: false },
      { attempt_id: "att_2", assessment_id: "asm_2", title: "Quiz 2", answer_count: 1, is_past_close: false },
    ]);
});

afterEach(() => {
  unmountAll();
});

it.each([
  ["/attempt", "?id=asm_1", "asm_1"],
  ["/attempt", "", null],
  ["/assessments/result", "?id=asm_1&attempt=att_1", null],
  ["/", "?id=asm_1", null],
])("the exam at %s%s is of %s", (pathname, search, expected) => {
  expect(assessmentInExam(pathname, search)).toBe(expected);
});

it("leaves out the assessment open in the exam, before and after it is submitted", async () => {
  const page = mount(
    <>
      <RecoveryDialog />
      <Navigator />
    </>,
    "/attempt?id=asm_1",
  );
  const dialog = () => page.container.querySelector<HTMLElement>("[role=dialog]");
  await waitUntil(() => expect(dialog()?.textContent).toContain("Quiz 2"));
  expect(dialog()!.textContent).not.toContain("Midterm");

  act(() => go("/assessments/result?id=asm_1&attempt=att_1"));
  expect(page.where()).toBe("/assessments/result?id=asm_1&attempt=att_1");
  expect(dialog()!.textContent).toContain("Quiz 2");
  expect(dialog()!.textContent).not.toContain("Midterm");
});
