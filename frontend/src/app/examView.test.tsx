// @vitest-environment happy-dom
// The exam view on the fake shell: the confirmation with the answered count, the submission steps ending
// on the after-submit page with the lockdown given back, a failure that keeps the lockdown until the
// student leaves, and a view that leaves mid-exam giving back what it held.
import { act } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { SessionProvider } from "./SessionProvider";
import { staleMarks } from "../services/runtime";
import { FakeShell } from "../test/fakeShell";
import { mount, unmountAll, waitUntil, type Mounted } from "../test/render";
import { installStorage } from "../test/storage";
import { ToastProvider } from "../ui/overlays";
import { ExamView } from "../exam/running/ExamView";

let shell: FakeShell;
let storage: ReturnType<typeof installStorage>;

const DETAILS = {
  id: "att_1",
  assessment_id: "asm_1",
  assessment_title: "Cell Biology Midterm",
  course_code: "BIO101",
  questions: [{ id: "q1" }, { id: "q2" }, { id: "q3" }],
  proctoring_settings: { video: false, audio: false, screen: true, location: false, tab_activity: false },
  open_date: null,
  close_date: null,
  started_at: new Date().toISOString(),
  elapsed_time: 0,
  assessment_duration: 3_600,
  rules_text: "",
  rules_display_interval_seconds: 900,
};

beforeEach(() => {
  storage = installStorage();
  const session = {
    user: { id: "u1", role: "student", name: "Ada Obi", kyc_status: "verified" },
    tokens: { accessToken: "at-1" },
    expires: new Date(Date.now() + 3_600_000).toISOString(),
  };
  shell = new FakeShell().install();
  shell
    .answer("get_session", JSON.stringify(session))
    .answer("check_unsubmitted_attempts", [])
    .answer("get_network_state", { is_online: true, quality: "online" })
    .answer("compose_attempt_details", JSON.stringify(DETAILS))
    .answer("get_attempt", JSON.stringify({ id: "att_1", status: "in_progress", elapsed_time: 0, lastSyncTime: Date.now() }))
    .answer("get_timer_remaining_ms", { elapsed_ms: 1_000, is_expired: false })
    .answer("get_device_profile", null)
    .answer("save_activity_event", null)
    .answer("get_answers_for_attempt", JSON.stringify([]))
    .answer("get_flags_for_attempt", JSON.stringify([]))
    .answer("scan_prohibited_processes", [])
    .answer("get_monitor_count", 1);
  for (const command of [
    "enter_exam_lockdown", "start_keyboard_lockdown", "start_focus_guard", "start_screen_capture_auto_kill",
    "stop_focus_guard", "stop_keyboard_lockdown", "stop_screen_capture_auto_kill", "exit_exam_lockdown",
    "start_screen_recording", "stop_screen_recording", "save_attempt",
  ]) shell.answer(command, null);
  shell.answer("collect_system_info", { osName: "Debian", osVersion: "12", monitorCount: 1, hasVpn: false });
});

afterEach(() => {
  unmountAll();
});

function open(): Mounted {
  return mount(
    <ToastProvider renderLink={(to, label) => <a href={to}>{label}</a>}>
      <SessionProvider>
        <ExamView assessmentId="asm_1" attemptId="att_1" />
      </SessionProvider>
    </ToastProvider>,
    "/attempt?id=asm_1",
  );
}

const commands = () => shell.posted.map((message) => message.cmd);
const button = (page: Mounted, label: string) =>
  [...page.container.querySelectorAll("button")].find((candidate) => candidate.textContent === label) ?? null;

async function started(page: Mounted) {
  await waitUntil(() => expect(page.text()).toContain("Cell Biology Midterm"));
  await waitUntil(() => expect(shell.calls("start_screen_recording")).toEqual([{ attemptId: "att_1", maxHeight: null }]));
  expect(page.text()).toContain("BIO101");
}

it("confirms with the answered count, submits in steps and replaces the exam by the after-submit page", async () => {
  shell.answer("submit_assessment", { success: true, status: "submitted", reason: null, message: null });
  const staleKeys = ["grades", "grade_stats:v1", "assessments", "history", "course_submissions:BIO101", "submissions:asm_1"];
  const marksBefore = staleKeys.map((key) => staleMarks.of(key));
  const page = open();
  await started(page);
  act(() => button(page, "Submit")!.click());
  expect(page.container.querySelector("[role=dialog]")?.textContent).toContain("You have answered 0 of 3 questions");
  // The dialog opens on the safe choice: Enter pressed twice on "Submit" keeps the student working.
  expect(document.activeElement?.textContent).toBe("Keep working");
  act(() => button(page, "Submit attempt")!.click());
  await waitUntil(() => expect(page.where()).toBe("/assessments/result?id=asm_1&attempt=att_1"));

  const order = commands();
  expect(order.indexOf("stop_screen_recording")).toBeLessThan(order.indexOf("submit_assessment"));
  expect(order.indexOf("submit_assessment")).toBeLessThan(order.indexOf("exit_exam_lockdown"));
  expect(shell.calls("submit_assessment")).toEqual([{ attemptId: "att_1", assessmentId: "asm_1" }]);
  expect(JSON.parse(storage.local.getItem("kivo.submit.att_1")!)).toMatchObject({ answered: 0, total: 3 });
  staleKeys.forEach((key, index) => expect(staleMarks.of(key), key).toBeGreaterThan(marksBefore[index]));
});

it("keeps the lockdown after a failed submission and gives it back when the student leaves", async () => {
  shell.answer("submit_assessment", { success: false, status: "failed", reason: "attempts_used", message: "No attempts left" });
  const page = open();
  await started(page);
  act(() => button(page, "Submit")!.click());
  act(() => button(page, "Submit attempt")!.click());
  await waitUntil(() => expect(page.text()).toContain("You have used all attempts for this assessment"));
  // The failure's class speaks; the core's own text stays in the log.
  expect(page.text()).not.toContain("No attempts left");
  expect(commands()).not.toContain("exit_exam_lockdown");
  expect(page.where()).toBe("/attempt?id=asm_1");
  // Used attempts cannot be retried: only leaving is offered.
  expect(button(page, "Try again")).toBeNull();

  act(() => button(page, "Leave the exam")!.click());
  await waitUntil(() => expect(page.where()).toBe("/courses/view?code=BIO101&section=assessments"));
  expect(commands()).toContain("exit_exam_lockdown");
});

it("gives back the lockdown and the screen recording when the view leaves mid-exam", async () => {
  const page = open();
  await started(page);
  expect(commands()).not.toContain("stop_screen_recording");
  page.unmount();
  await waitUntil(() => expect(commands()).toContain("exit_exam_lockdown"));
  expect(commands()).toContain("stop_screen_recording");
  // Strict mode mounted the view twice: the lockdown was still entered once.
  expect(shell.calls("enter_exam_lockdown")).toHaveLength(1);
  expect(shell.calls("collect_system_info")).toHaveLength(1);
});
