// @vitest-environment happy-dom
// The exam page in a test DOM on a fake shell and a fake service: where each phase leads, the set-up's
// checks and their blockers, and the start that turns the page into the exam.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Route, Routes } from "react-router";
import { App } from "./App";
import type { MediaChecksProps } from "../exam/setup/MediaChecks";
import { staleMarks } from "../services/runtime";
import { COMPUTER_READY_KEY } from "../services/storage";
import { FakeShell } from "../test/fakeShell";
import { mount, unmountAll, waitUntil, type Mounted } from "../test/render";
import AttemptPage from "../pages/attempt/AttemptPage";

// The views other parts of the exam page own stand in as probes.
const probes = vi.hoisted(() => ({
  measuring: false,
  media: { cameraLive: false, micConfirmed: false, baselineSaved: false },
  // How often the exam view left: leaving gives back the lockdown and stops the recordings.
  examUnmounts: 0,
}));
vi.mock("../exam/running/ExamView", async () => {
  const { useEffect } = await import("react");
  return {
    ExamView: ({ assessmentId, attemptId }: { assessmentId: string; attemptId: string }) => {
      useEffect(() => () => void (probes.examUnmounts += 1), []);
      return <p>{`exam view ${assessmentId} ${attemptId}`}</p>;
    },
  };
});
vi.mock("../exam/setup/useDeviceTier", () => ({ useDeviceTier: () => ({ measuring: probes.measuring, tier: null }) }));
vi.mock("../exam/setup/MediaChecks", async () => {
  const { useEffect } = await import("react");
  return {
    MediaChecks: ({ onChange, attemptId }: MediaChecksProps) => {
      useEffect(() => onChange(probes.media), [onChange]);
      const passAll = () => onChange({ cameraLive: true, micConfirmed: true, baselineSaved: true });
      return (
        <div>
          <p>{`media checks for ${attemptId}`}</p>
          <button onClick={passAll}>pass media checks</button>
        </div>
      );
    },
  };
});

const NOW = Date.now();
const DAY = 86_400_000;
const SESSION = {
  user: { id: "u1", role: "student", name: "Ada Obi", kyc_status: "verified" },
  tokens: { accessToken: "at-1" },
  expires: new Date(NOW + 3_600_000).toISOString(),
};
const ALL_ON = { video: true, audio: true, screen: true, location: true, tab_activity: true };

let shell: FakeShell;
let page: Mounted;
let assessment: Record<string, unknown> | null;
let attempt: Record<string, unknown> | null;
let declaration: string;

function midterm(change: Record<string, unknown> = {}) {
  return {
    id: "asm_1",
    title: "Midterm",
    type: "exam",
    open_date: new Date(NOW - DAY).toISOString(),
    close_date: new Date(NOW + DAY).toISOString(),
    max_attempts: 2,
    attempts_left: 2,
    proctoring_settings: ALL_ON,
    ...change,
  };
}

const button = (label: string) =>
  [...page.container.querySelectorAll<HTMLButtonElement>("button")].find((candidate) => candidate.textContent === label);
const click = (label: string) => act(() => button(label)!.click());

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(COMPUTER_READY_KEY, "1");
  probes.measuring = false;
  probes.media = { cameraLive: true, micConfirmed: true, baselineSaved: true };
  assessment = midterm();
  attempt = null;
  declaration = "  ## Our declaration\n\nI work alone.  ";
  shell = new FakeShell().install();
  shell
    .answer("get_session", JSON.stringify(SESSION))
    .answer("get_auth_headers", { Authorization: "Bearer at-1" })
    .answer("get_network_state", { is_online: true, quality: "online" })
    .answer("get_sync_status", { pending_count: 0, failed_count: 0 })
    .answer("get_current_version", "0.4.0")
    .answer("check_unsubmitted_attempts", [])
    .answer("get_cached_data", null)
    .answer("save_cached_data", null)
    .answer("get_local_assessment", () => (assessment ? JSON.stringify(assessment) : null))
    .answer("get_attempt_by_assessment_id", () => (attempt ? JSON.stringify(attempt) : null))
    .answer("get_submissions_for_assessment", JSON.stringify([{ attempt_id: "att_1", submission_number: 1 }, { attempt_id: "att_2", submission_number: 2 }]))
    .answer("check_screen_recording_permission", true)
    .answer("run_screen_recording_test", "/data/test_recordings/clip.mp4")
    .answer("check_accessibility_permission", true)
    .answer("verify_environment_adapters", { can_proceed: true, error_message: null })
    .answer("scan_prohibited_processes", [])
    .answer("get_monitor_count", 1)
    .answer("save_activity_event", null)
    .answer("start_assessment", () => {
      attempt = { id: "att_new", status: "in_progress", assessment_id: "asm_1" };
      return { success: true, attempt_id: "att_new", status: "in_progress", message: null };
    })
    .answer("maximize_window", null)
    .answer("confirm_attempt_start", { success: true, message: null })
    .answer("report_location", null);
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => {
      const path = new URL(url).pathname;
      if (path.endsWith("/institution/profile")) return new Response(JSON.stringify({ name: "Uni", declaration_markdown: declaration }));
      if (path.endsWith("/location/lookup")) return new Response(JSON.stringify({ data: { latitude: 6.5, longitude: 3.4 } }));
      return new Response("{}", { status: 404 });
    }),
  );
});

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
});

describe("where the exam page leads", () => {
  it.each<[string, () => void, string]>([
    ["an attempt in progress → the exam", () => void (attempt = { id: "att_1", status: "in_progress" }), "exam view asm_1 att_1"],
    [
      "no stored assessment, an attempt in progress with its questions → the exam",
      () => {
        assessment = null;
        attempt = { id: "att_1", status: "in_progress", assessment_id: "asm_1", questions: [{ id: "q" }], proctoring_settings: ALL_ON };
      },
      "exam view asm_1 att_1",
    ],
    ["nothing stored, online → not found", () => void (assessment = null), "Assessment not found"],
    [
      "nothing stored, offline → the offline miss",
      () => {
        assessment = null;
        shell.answer("get_network_state", { is_online: false, quality: "offline" });
      },
      "You're offline",
    ],
    [
      "the stored records cannot be read → the error view",
      () =>
        void shell.answer("get_attempt_by_assessment_id", () => {
          throw new Error("database is locked");
        }),
      "We couldn't load this assessment",
    ],
    ["not open yet", () => void (assessment = midterm({ open_date: new Date(NOW + DAY).toISOString() })), "This assessment is not open yet"],
    [
      "a finished attempt after the close, nothing submitted here",
      () => {
        assessment = midterm({ close_date: new Date(NOW - DAY).toISOString() });
        attempt = { id: "att_1", status: "submitted" };
        shell.answer("get_submissions_for_assessment", "[]");
      },
      "This assessment has closed",
    ],
  ])("%s", async (_name, arrange, shown) => {
    arrange();
    page = mount(<App />, "/attempt?id=asm_1");
    await waitUntil(() => expect(page.text()).toContain(shown));
  });

  it.each<[string, () => void, string]>([
    [
      "a submitted attempt with none left → the after-submit page of the latest submission",
      () => {
        assessment = midterm({ attempts_left: 0 });
        attempt = { id: "att_2", status: "submitted" };
      },
      "/assessments/result?id=asm_1&attempt=att_2",
    ],
    ["assignment-like work → the assignment page", () => void (assessment = midterm({ type: "assignment" })), "/assessments/work?id=asm_1"],
    [
      "a supervised set-up before the computer was checked → the ready page, and back here after",
      () => localStorage.removeItem(COMPUTER_READY_KEY),
      "/settings/ready?next=%2Fattempt%3Fid%3Dasm_1&checks=camera%2Cmicrophone%2Cscreen%2Ckeyboard%2Clocation",
    ],

  ])("%s", async (_name, arrange, to) => {
    arrange();
    page = mount(<App />, "/attempt?id=asm_1");
    await waitUntil(() => expect(page.where()).toBe(to));
  });

  it("goes straight to the set-up when it checks nothing of the computer (only leaving the window is watched)", async () => {
    localStorage.removeItem(COMPUTER_READY_KEY);
    assessment = midterm({ proctoring_settings: { tab_activity: true } });
    page = mount(<App />, "/attempt?id=asm_1");
    await waitUntil(() => expect(page.text()).toContain("Before you start"));
    expect(page.where()).toBe("/attempt?id=asm_1");
  });

  it("shows a waiting view instead of the checks while the computer is measured", async () => {
    probes.measuring = true;
    page = mount(<App />, "/attempt?id=asm_1");
    await waitUntil(() => expect(page.text()).toContain("Measuring this computer"));
    expect(page.text()).not.toContain("media checks");
    expect(shell.calls("scan_prohibited_processes")).toHaveLength(0);
  });
});

describe("the supervised set-up", () => {
  it("blocks the start until every check passes, then starts behind the institution's declaration", async () => {
    attempt = { id: "att_0", status: "pending", assessment_id: "asm_1" };
    probes.media = { cameraLive: true, micConfirmed: false, baselineSaved: true };
    let screenAllowed = false;
    shell
      .answer("check_screen_recording_permission", () => screenAllowed)
      .answer("check_accessibility_permission", () => {
        throw new Error("not supported here");
      })
      .answer("verify_environment_adapters", { can_proceed: false, error_message: null })
      .answer("scan_prohibited_processes", [{ name: "obs", pid: 7, category: "screen_recording" }])
      .answer("kill_and_rescan_prohibited_processes", () => {
        shell.answer("scan_prohibited_processes", []);
        return [];
      });
    page = mount(<App />, "/attempt?id=asm_1");
    await waitUntil(() => expect(page.text()).toContain("Screen recording is not allowed"));
    // The checks name the stored attempt; the scan of the set-up reports with no attempt.
    expect(page.text()).toContain("media checks for att_0");
    const start = () => button("Start assessment")!;
    expect(start().disabled).toBe(true);
    const blockers = () => [...page.container.querySelectorAll("[data-blocker]")].map((item) => item.getAttribute("data-blocker"));
    expect(blockers()).toEqual(["micUnconfirmed", "screenPermission", "locationToVerify", "prohibitedApp"]);
    expect(shell.calls("save_activity_event")[0]).toMatchObject({ attemptId: "", eventType: "prohibited_process_detected" });

    // Screen: the permission is polled until given, then the 5-second test runs.
    screenAllowed = true;
    await waitUntil(() => expect(blockers()).not.toContain("screenPermission"));
    await waitUntil(() => expect(shell.calls("run_screen_recording_test")).toEqual([{ durationSecs: 5 }]));

    // Location: adapters missing, then present on the second check.
    click("Check location");
    await waitUntil(() => expect(page.text()).toContain("Wi-Fi or Bluetooth adapters are not available."));
    expect(shell.calls("verify_environment_adapters")).toEqual([{ attemptId: "att_0", examSalt: "asm_1" }]);
    expect(blockers()).toContain("locationDenied");
    shell.answer("verify_environment_adapters", { can_proceed: true, error_message: null });
    click("Check again");
    await waitUntil(() => expect(blockers()).not.toContain("locationDenied"));

    click("Close them all");
    await waitUntil(() => expect(blockers()).toEqual(["micUnconfirmed"]));
    expect(start().disabled).toBe(true);

    // The microphone test passing is the last check.
    click("pass media checks");
    await waitUntil(() => expect(start().disabled).toBe(false));

    click("Start assessment");
    await waitUntil(() => expect(page.container.querySelector("[role=dialog]")?.textContent).toContain("I work alone."));
    click("I accept — start assessment");
    await waitUntil(() => expect(page.text()).toContain("exam view asm_1 att_new"));
    expect(shell.calls("confirm_attempt_start")).toEqual([
      { attemptId: "att_new", assessmentId: "asm_1", declarationMarkdown: "## Our declaration\n\nI work alone." },
    ]);
    expect(shell.calls("report_location")).toEqual([
      { attemptId: "att_0", sessionId: "att_0", examId: "asm_1", latitude: 6.5, longitude: 3.4, accuracy: 5000 },
    ]);
    expect(shell.calls("maximize_window")).toHaveLength(1);
  });

  it("shows the screen test's failure and runs it again on request", async () => {
    let tests = 0;
    shell.answer("run_screen_recording_test", () => {
      tests += 1;
      if (tests === 1) throw new Error("Screen capture failed: no display");
      return "/clip.mp4";
    });
    page = mount(<App />, "/attempt?id=asm_1");
    await waitUntil(() => expect(page.text()).toContain("The test recording failed: Screen capture failed: no display"));
    click("Test again");
    await waitUntil(() => expect(page.text()).toContain("The test recording worked."));
    expect(tests).toBe(2);
  });

  it("keeps the student on the set-up with the failure when the start is refused", async () => {
    assessment = midterm({ proctoring_settings: { tab_activity: true } });
    shell.answer("start_assessment", { success: false, attempt_id: null, message: "Maximum attempts reached", status: null });
    page = mount(<App />, "/attempt?id=asm_1");
    await waitUntil(() => expect(button("Start assessment")?.disabled).toBe(false));
    click("Start assessment");
    await waitUntil(() => expect(button("I accept — start assessment")?.disabled).toBe(false));
    click("I accept — start assessment");
    await waitUntil(() => expect(page.text()).toContain("The assessment did not start"));
    expect(page.text()).toContain("Maximum attempts reached");
    expect(shell.calls("confirm_attempt_start")).toHaveLength(0);
  });
});

describe("an attempt the service holds in progress that this computer does not have", () => {
  const ANSWERS = [{ id: "ans_1", attempt_id: "att_svc", question_id: "q1", student_answer: { text: "b" } }];
  let details: Record<string, unknown> | Error;

  beforeEach(() => {
    assessment = midterm({ max_attempts: 1, attempts_left: 1, in_progress_attempt_id: "att_svc" });
    details = { id: "att_svc", status: "in_progress", assessment_id: "asm_1", answers: ANSWERS };
    shell
      .answer("get_attempt_details", () => {
        if (details instanceof Error) throw details;
        // The core keeps the fetched details as the attempt's record.
        attempt = details;
        return JSON.stringify(details);
      })
      .answer("bulk_save_answers", null);
  });

  it("is fetched with its answers and the exam goes on with it; no attempt is started", async () => {
    page = mount(<App />, "/attempt?id=asm_1");
    await waitUntil(() => expect(page.text()).toContain("exam view asm_1 att_svc"));
    expect(shell.calls("get_attempt_details")).toEqual([{ attemptId: "att_svc" }]);
    expect(shell.calls("bulk_save_answers")).toEqual([{ attemptId: "att_svc", answers: JSON.stringify(ANSWERS) }]);
    expect(shell.calls("start_assessment")).toHaveLength(0);
  });

  it.each<[string, () => void]>([
    ["the service cannot be reached", () => void (details = new Error("Attempt not found locally and unable to fetch from server"))],
    ["the service says it was submitted meanwhile", () => void (details = { id: "att_svc", status: "submitted", answers: ANSWERS })],
  ])("leaves the set-up in view when %s, its answers not stored", async (_name, arrange) => {
    arrange();
    if (details instanceof Error) shell.answer("get_network_state", { is_online: false, quality: "offline" });
    page = mount(<App />, "/attempt?id=asm_1");
    await waitUntil(() => expect(shell.calls("get_attempt_details")).toHaveLength(1));
    await waitUntil(() => expect(button("Start assessment")).toBeDefined());
    expect(shell.calls("bulk_save_answers")).toHaveLength(0);
    expect(page.text()).not.toContain("exam view");
  });
});

describe("the way back from the set-up", () => {
  it.each<[string, () => void, string]>([
    ["while the computer is measured", () => void (probes.measuring = true), "Measuring this computer"],
    ["at the checks", () => undefined, "Still to do"],
    ["at the declaration of work without checks", () => void (assessment = midterm({ proctoring_settings: {} })), "I have read the declaration"],
  ])("leads to the assessment's page without starting anything %s", async (_name, arrange, shown) => {
    arrange();
    // The assessment's own page, where the way back leads, stands in as a probe.
    page = mount(
      <Routes>
        <Route path="/attempt" element={<AttemptPage />} />
        <Route path="/assessments/view" element={<p>assessment page</p>} />
      </Routes>,
      "/attempt?id=asm_1",
    );
    await waitUntil(() => expect(page.text()).toContain(shown));
    const back = [...page.container.querySelectorAll("a")].find((link) => link.textContent === "Back to the assessment")!;
    // A cancelable click, as a browser's: the router takes it, and the test DOM loads no document.
    act(() => void back.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 })));
    await waitUntil(() => expect(page.text()).toContain("assessment page"));
    expect(page.where()).toBe("/assessments/view?id=asm_1");
    expect(shell.calls("start_assessment")).toHaveLength(0);
    expect(shell.calls("confirm_attempt_start")).toHaveLength(0);
  });
});

describe("the set-up without checks", () => {
  it("needs the declaration ticked, then starts with the built-in declaration when the institution has none", async () => {
    assessment = midterm({ proctoring_settings: {} });
    declaration = "   ";
    localStorage.removeItem(COMPUTER_READY_KEY);
    page = mount(<App />, "/attempt?id=asm_1");
    await waitUntil(() => expect(page.text()).toContain("Academic Integrity & Assessment Declaration"));
    expect(page.where()).toBe("/attempt?id=asm_1");
    expect(button("Start assessment")!.disabled).toBe(true);
    const box = page.container.querySelector<HTMLInputElement>("input[type=checkbox]")!;
    act(() => box.click());
    click("Start assessment");
    await waitUntil(() => expect(page.text()).toContain("exam view asm_1 att_new"));
    const sent = shell.calls("confirm_attempt_start")[0].declarationMarkdown as string;
    expect(sent.startsWith("# Academic Integrity & Assessment Declaration")).toBe(true);
    expect(sent.match(/^## \d\./gm)).toHaveLength(6);
    expect(shell.calls("scan_prohibited_processes")).toHaveLength(0);
  });
});

describe("a re-read that fails while the exam is open", () => {
  // The page's clock, moved on by the test.
  let later = 0;
  beforeEach(() => {
    later = 0;
    const realNow = Date.now;
    vi.spyOn(Date, "now").mockImplementation(() => realNow() + later);
  });
  afterEach(() => vi.restoreAllMocks());

  it.each<[string, string, () => void]>([
    [
      "the stored attempt, read again when the student comes back to the window after its fresh time",
      "get_attempt_by_assessment_id",
      () => {
        later = 61_000;
        act(() => void window.dispatchEvent(new Event("focus")));
      },
    ],
    ["the stored assessment, read again when every view is marked stale", "get_local_assessment", () => act(() => staleMarks.mark([""]))],
  ])("%s keeps the exam in view", async (_name, failing, readAgain) => {
    attempt = { id: "att_1", status: "in_progress", assessment_id: "asm_1" };
    page = mount(<App />, "/attempt?id=asm_1");
    await waitUntil(() => expect(page.text()).toContain("exam view asm_1 att_1"));
    const unmounts = probes.examUnmounts;
    const reads = shell.calls(failing).length;
    shell.answer(failing, () => {
      throw new Error("database is locked");
    });

    readAgain();
    await waitUntil(() => expect(page.text()).toMatch(/could not be brought up to date|We couldn't load/));
    expect(shell.calls(failing).length).toBeGreaterThan(reads);
    expect(page.text()).not.toContain("We couldn't load");
    expect(page.text()).toContain("exam view asm_1 att_1");
    expect(probes.examUnmounts).toBe(unmounts);
  });
});
