// @vitest-environment happy-dom
// Leaving the exam mid-way writes the queued answers (a failure is logged, not thrown) and stops the
// camera and microphone recorders; a view mounted again at once (strict mode) does neither.
import { act, useImperativeHandle } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { SessionProvider } from "./SessionProvider";
import { FakeShell } from "../test/fakeShell";
import { mount, unmountAll, waitUntil } from "../test/render";
import { installStorage } from "../test/storage";
import { ToastProvider } from "../ui/overlays";
import type { QuestionsPaneProps } from "../exam/answers/QuestionsPane";
import { ExamView } from "../exam/running/ExamView";

const queue = vi.hoisted(() => ({ flushes: 0, stops: 0 }));

vi.mock("../exam/answers/QuestionsPane", () => ({
  QuestionsPane({ handle }: QuestionsPaneProps) {
    useImperativeHandle(handle, () => ({
      flushAll: () => {
        queue.flushes += 1;
        return Promise.reject(new Error("save_answer: database is locked"));
      },
      drop: () => undefined,
      summary: () => ({ answered: 1, total: 2 }),
    }));
    return <p>questions</p>;
  },
}));

vi.mock("../exam/recorders/useRecorders", () => ({
  useRecorders: () => ({
    stopAll: async () => {
      queue.stops += 1;
    },
  }),
}));

beforeEach(() => {
  installStorage();
  queue.flushes = 0;
  queue.stops = 0;
  const session = { user: { id: "u1", role: "student", name: "Ada Obi", kyc_status: "verified" }, tokens: { accessToken: "at-1" }, expires: new Date(Date.now() + 3_600_000).toISOString() };
  new FakeShell()
    .install()
    .answer("get_session", JSON.stringify(session))
    .answer("check_unsubmitted_attempts", [])
    .answer("compose_attempt_details", JSON.stringify({ id: "att_1", assessment_title: "Quiz", questions: [{ id: "q1" }, { id: "q2" }], proctoring_settings: {}, assessment_duration: 600 }))
    .answer("get_attempt", null);
});

afterEach(() => unmountAll());

it("writes the answer queue, logging a failure, and stops the recorders when the exam leaves", async () => {
  const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
  const page = mount(
    <ToastProvider renderLink={(to, label) => <a href={to}>{label}</a>}>
      <SessionProvider>
        <ExamView assessmentId="asm_1" attemptId="att_1" />
      </SessionProvider>
    </ToastProvider>,
  );
  await waitUntil(() => expect(page.text()).toContain("questions"));
  // Strict mode's second mount cancels the first one's close, which was due on the next timer turn.
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  expect(queue).toEqual({ flushes: 0, stops: 0 });
  page.unmount();
  await waitUntil(() => expect(queue).toEqual({ flushes: 1, stops: 1 }));
  await waitUntil(() =>
    expect(errors).toHaveBeenCalledWith("[AssessmentAttempt] Failed to flush answers during unmount:", new Error("save_answer: database is locked")),
  );
  errors.mockRestore();
});
