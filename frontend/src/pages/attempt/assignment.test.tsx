// @vitest-environment happy-dom
// The assignment work page on a fake shell: starting without supervision, saving each change at once
// with a retry of the same values, the outcomes of sending, and replacing a sent answer.
import { act } from "react";
import { Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../../test/fakeShell";
import { mount, unmountAll, waitUntil, type Mounted } from "../../test/render";
import { ToastProvider } from "../../ui/overlays";
import { formatDateTime } from "../../format/dates";
import AssignmentWork from "./AssignmentWork";
import { CLOSED_TEXT, replaceOutcomeOf, sendOutcomeOf } from "./assignmentOutcomes";

describe("outcomes", () => {
  it.each([
    [{ success: true, status: "submitted", reason: null, message: null }, "submitted"],
    [{ success: true, status: "pending_submission", reason: null, message: null }, "waitingForNetwork"],
    [{ success: false, status: "failed", reason: "late_not_allowed", message: "closed" }, "late"],
    [{ success: false, status: "failed", reason: "refused", message: null }, "refused"],
    [{ success: false, status: "failed", reason: "disk_full", message: null }, "failed"],
    [{ success: false, status: null, reason: null, message: "boom" }, "failed"],
    [null, "failed"],
  ] as const)("send %j → %s", (answer, outcome) => {
    expect(sendOutcomeOf(answer)).toBe(outcome);
  });

  it.each([
    [{ outcome: "done", message: null }, { kind: "done" }],
    [{ outcome: "refused", message: "Answers are locked" }, { kind: "refused", message: "Answers are locked" }],
    [{ outcome: "refused", message: null }, { kind: "refused", message: CLOSED_TEXT }],
    [{ outcome: "refused", message: "  " }, { kind: "refused", message: CLOSED_TEXT }],
    [{ outcome: "failed", message: "502" }, { kind: "failed" }],
    [null, { kind: "failed" }],
  ] as const)("replace %j → %j", (answer, outcome) => {
    expect(replaceOutcomeOf(answer)).toEqual(outcome);
  });
});

const CLOSE = new Date(Date.now() + 7 * 86_400_000).toISOString();
const ASSIGNMENT = {
  id: "asm_a",
  title: "Essay",
  type: "assignment",
  open_date: new Date(Date.now() - 86_400_000).toISOString(),
  close_date: CLOSE,
  max_attempts: 3,
  instructions: "<p>Write about cells.</p>",
  questions: [
    { id: "q2", order: 2, type: "essay", question_text: "<p>Second</p>" },
    { id: "q1", order: 1, type: "essay", question_text: "<p>First</p>" },
  ],
};

describe("the page", () => {
  let shell: FakeShell;
  let attempt: Record<string, unknown> | null;
  let saveFails: boolean;

  beforeEach(() => {
    attempt = null;
    saveFails = false;
    shell = new FakeShell().install();
    shell
      .answer("get_network_state", { is_online: true, quality: "online" })
      .answer("get_local_assessment", JSON.stringify(ASSIGNMENT))
      .answer("get_attempt_by_assessment_id", () => (attempt ? JSON.stringify(attempt) : null))
      .answer("start_assessment", () => {
        attempt = { id: "att_a", status: "in_progress", questions: ASSIGNMENT.questions };
        return { success: true, attempt_id: "att_a", status: "in_progress", message: null };
      })
      .answer("confirm_attempt_start", { success: true, message: null })
      .answer("get_answers_for_attempt", JSON.stringify([]))
      .answer("save_answer", () => {
        if (saveFails) throw new Error("database is locked");
        return null;
      })
      .answer("get_submissions_for_assessment", "[]")
      .answer("get_attempt_sync_status", { attempt_id: "att_a", submit_state: "waiting", refusal: null })
      .answer("get_auth_headers", { Authorization: "Bearer at-1" })
      .answer("get_cached_data", null)
      .answer("save_cached_data", null);
    vi.stubGlobal("fetch", vi.fn(async () => new Response("[]")));
  });
  afterEach(() => {
    unmountAll();
    vi.unstubAllGlobals();
  });

  function open(): Mounted {
    return mount(
      <ToastProvider renderLink={() => null}>
        <Routes>
          <Route path="/assessments/work" element={<AssignmentWork />} />
        </Routes>
      </ToastProvider>,
      "/assessments/work?id=asm_a",
    );
  }
  const button = (page: Mounted, label: string) =>
    [...page.container.querySelectorAll("button")].find((candidate) => candidate.textContent === label);
  function write(page: Mounted, questionId: string, value: string) {
    const area = page.container.querySelector<HTMLTextAreaElement>(`#answer-${questionId}`)!;
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
    act(() => {
      setter.call(area, value);
      area.dispatchEvent(new Event("input", { bubbles: true }));
    });
  }
  // The student ticks the declaration and starts.
  async function acceptAndStart(page: Mounted) {
    await waitUntil(() => expect(page.text()).toContain("Academic Integrity & Assessment Declaration"));
    expect(button(page, "Start assessment")!.disabled).toBe(true);
    act(() => page.container.querySelector<HTMLInputElement>("input[type=checkbox]")!.click());
    act(() => button(page, "Start assessment")!.click());
  }
  async function startWriting(): Promise<Mounted> {
    const page = open();
    await acceptAndStart(page);
    await waitUntil(() => expect(page.container.querySelector("#answer-q1")).not.toBeNull());
    return page;
  }
  const state = (page: Mounted) => page.container.querySelector("[data-state]")?.getAttribute("data-state");

  it("starts behind the declaration without maximizing, saves each change at once, and retries a failed save with the same values", async () => {
    const page = await startWriting();
    expect(shell.calls("start_assessment")).toEqual([{ assessmentId: "asm_a" }]);
    expect(shell.calls("maximize_window")).toEqual([]);
    const confirmed = shell.calls("confirm_attempt_start");
    expect(confirmed).toHaveLength(1);
    expect(confirmed[0]).toMatchObject({ attemptId: "att_a", assessmentId: "asm_a" });
    expect(confirmed[0].declarationMarkdown as string).toMatch(/^# Academic Integrity & Assessment Declaration/);
    // The questions in their order.
    expect([...page.container.querySelectorAll("h2")].map((h) => h.textContent).slice(1, 3)).toEqual(["Question 1", "Question 2"]);

    write(page, "q1", "Cells divide");
    await waitUntil(() => expect(page.text()).toContain("Saved"));
    expect(shell.calls("save_answer")).toEqual([{ attemptId: "att_a", questionId: "q1", answerText: "Cells divide", answerUrl: null, metadata: null }]);

    saveFails = true;
    write(page, "q2", "Mitosis");
    await waitUntil(() => expect(page.text()).toContain("Not saved"));
    expect(button(page, "Send your work")!.disabled).toBe(true);
    saveFails = false;
    act(() => button(page, "Save again")!.click());
    await waitUntil(() => expect(button(page, "Send your work")!.disabled).toBe(false));
    expect(page.text()).not.toContain("Not saved");
    expect(shell.calls("save_answer").slice(1)).toEqual([
      { attemptId: "att_a", questionId: "q2", answerText: "Mitosis", answerUrl: null, metadata: null },
      { attemptId: "att_a", questionId: "q2", answerText: "Mitosis", answerUrl: null, metadata: null },
    ]);
  });

  it("takes a file answer through the device store and the upload, without touching the key blocking", async () => {
    const withFile = { ...ASSIGNMENT, questions: [...ASSIGNMENT.questions, { id: "q3", order: 3, type: "file_upload", question_text: "<p>Sketch</p>", accepted_types: ["image/png"] }] };
    shell
      .answer("get_local_assessment", JSON.stringify(withFile))
      .answer("start_assessment", () => {
        attempt = { id: "att_a", status: "in_progress", questions: withFile.questions };
        return { success: true, attempt_id: "att_a", status: "in_progress", message: null };
      })
      .answer("save_attachment", null)
      .answer("upload_attachment", (args) => ({ uploadStatus: "uploaded", storageKey: `store/${args.fileName}`, fileUrl: `https://files.test/${args.fileName}` }));
    const page = await startWriting();
    const input = page.container.querySelector<HTMLInputElement>("input[type=file]")!;
    expect(input.accept).toBe("image/png");
    input.click = () => undefined;
    const file = new File(["sketch bytes"], "sketch.png", { type: "image/png" });
    Object.defineProperty(input, "files", { configurable: true, value: [file] });
    act(() => input.dispatchEvent(new Event("change", { bubbles: true })));
    await waitUntil(() => expect(shell.calls("save_answer")).toHaveLength(1));
    const [saved] = shell.calls("save_answer");
    expect(saved).toMatchObject({ attemptId: "att_a", questionId: "q3", answerText: "sketch.png", answerUrl: "https://files.test/sketch.png" });
    expect(JSON.parse(saved.metadata as string)).toMatchObject({ attachmentId: "q3", fileCount: 1, uploadStatus: "uploaded" });
    expect(shell.calls("upload_attachment")[0].answerQuestionId).toBe("q3");
    expect(shell.posted.some((message) => message.cmd.includes("keyboard_lockdown"))).toBe(false);

    // The note beside the files is saved with them, never in their place.
    write(page, "q3", "Tested with 0 and 100");
    await waitUntil(() => expect(shell.calls("save_answer")).toHaveLength(2));
    const noted = shell.calls("save_answer")[1];
    expect(noted).toMatchObject({ questionId: "q3", answerText: "Tested with 0 and 100", answerUrl: "https://files.test/sketch.png" });
    expect(JSON.parse(noted.metadata as string)).toMatchObject({ file_names: ["sketch.png"], fileCount: 1 });
  });

  it.each<[string, () => void, string]>([
    [
      "the core refuses: its own message",
      () => void shell.answer("start_assessment", { success: false, attempt_id: null, message: "All attempts have been used" }),
      "All attempts have been used",
    ],
    [
      "the confirmation is refused: its own message",
      () => void shell.answer("confirm_attempt_start", { success: false, message: "Cannot confirm start: attempt status is 'submitted'" }),
      "Cannot confirm start: attempt status is 'submitted'",
    ],
    [
      "the call itself fails: the page's own text, never the core's",
      () =>
        void shell.answer("start_assessment", () => {
          throw new Error("database is locked");
        }),
      "The connection dropped before the assessment could start.",
    ],
  ])("ends the start when %s", async (_name, arrange, shown) => {
    arrange();
    const page = open();
    await acceptAndStart(page);
    await waitUntil(() => expect(page.text()).toContain(shown));
    expect(page.text()).toContain("The assessment did not start");
    expect(page.text()).not.toContain("database is locked");
    expect(page.container.querySelector("#answer-q1")).toBeNull();
    expect(shell.calls("save_answer")).toEqual([]);
  });

  it("keeps the student writing when the read after the start fails", async () => {
    const page = open();
    await waitUntil(() => expect(page.text()).toContain("Academic Integrity & Assessment Declaration"));
    shell.answer("get_attempt_by_assessment_id", () => {
      throw new Error("database is locked");
    });
    await acceptAndStart(page);
    await waitUntil(() => expect(page.text()).toContain("could not be brought up to date"));
    expect(page.text()).not.toContain("We couldn't load");
    expect(page.container.querySelector("#answer-q1")).not.toBeNull();
  });

  it.each([
    [{ success: false, status: "failed", reason: "late_not_allowed", message: "closed" }, `closed on ${formatDateTime(CLOSE)} and does not accept late work`],
    [{ success: false, status: "failed", reason: "refused", message: null }, "did not accept your work"],
    [{ success: false, status: "failed", reason: null, message: "network" }, "We couldn't send your work"],
  ])("keeps the student writing when sending answers %j", async (answer, text) => {
    shell.answer("submit_assessment", answer);
    const page = await startWriting();
    act(() => button(page, "Send your work")!.click());
    await waitUntil(() => expect(page.text()).toContain(text));
    expect(page.container.querySelector("#answer-q1")).not.toBeNull();
    expect(shell.calls("submit_assessment")).toEqual([{ attemptId: "att_a", assessmentId: "asm_a" }]);
  });

  it("shows the failure when the call itself fails", async () => {
    shell.answer("submit_assessment", () => {
      throw new Error("core gone");
    });
    const page = await startWriting();
    act(() => button(page, "Send your work")!.click());
    await waitUntil(() => expect(page.text()).toContain("We couldn't send your work"));
  });

  it("after sending shows the work as sent, or as waiting for the network when it was queued", async () => {
    shell.answer("submit_assessment", () => {
      attempt = { ...attempt, status: "submitted" };
      return { success: true, status: "submitted", reason: null, message: null };
    });
    shell.answer("get_submissions_for_assessment", JSON.stringify([{ attempt_id: "att_a", submission_number: 1, synced: true, submitted_at: Date.now() }]));
    let page = await startWriting();
    act(() => button(page, "Send your work")!.click());
    await waitUntil(() => expect(state(page)).toBe("sent"));
    expect(page.text()).toContain("Your work was sent");
    page.unmount();

    attempt = null;
    shell.answer("submit_assessment", () => {
      attempt = { ...attempt, status: "submitted" };
      return { success: true, status: "pending_submission", reason: null, message: null };
    });
    shell.answer("get_submissions_for_assessment", JSON.stringify([{ attempt_id: "att_a", submission_number: 1, synced: false, submitted_at: Date.now() }]));
    page = await startWriting();
    act(() => button(page, "Send your work")!.click());
    await waitUntil(() => expect(page.text()).toContain("Waiting for the network"));
  });

  it("shows the late message when the queue says the service refused the work as late", async () => {
    attempt = { id: "att_a", status: "submitted", questions: ASSIGNMENT.questions };
    shell.answer("get_attempt_sync_status", { attempt_id: "att_a", submit_state: "refused", refusal: "late_not_allowed" });
    const page = open();
    await waitUntil(() => expect(state(page)).toBe("late"));
    expect(page.text()).toContain(`closed on ${formatDateTime(CLOSE)}`);
  });

  describe("replacing a sent answer", () => {
    let replaceAnswer: unknown;
    beforeEach(() => {
      attempt = { id: "att_a", status: "submitted", questions: ASSIGNMENT.questions };
      shell.answer("get_attempt_sync_status", { attempt_id: "att_a", submit_state: null, refusal: null });
      shell.answer("replace_answer", () => replaceAnswer);
      vi.stubGlobal(
        "fetch",
        vi.fn(async (url: string | URL | Request) => {
          const path = new URL(String(url)).pathname;
          if (path === "/api/grades/student")
            return new Response(JSON.stringify([{ id: "g_other", assessment_id: "asm_b" }, { id: "g_a", assessment_id: "asm_a", attempt_id: "att_a" }]));
          if (path === "/api/grades/g_a/student-details")
            return new Response(JSON.stringify({ answers: [{ id: "ans_1", question_id: "q1", student_answer: "Cells divide" }] }));
          return new Response("{}", { status: 404 });
        }),
      );
    });

    async function replaceWith(value: string): Promise<Mounted> {
      const page = open();
      await waitUntil(() => expect(button(page, "Change this answer")).toBeDefined());
      act(() => button(page, "Change this answer")!.click());
      const area = page.container.querySelector<HTMLTextAreaElement>("#replace-q1")!;
      const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
      act(() => {
        setter.call(area, value);
        area.dispatchEvent(new Event("input", { bubbles: true }));
      });
      act(() => button(page, "Replace answer")!.click());
      return page;
    }

    it.each([
      [{ outcome: "done", message: null }, "Your answer was replaced."],
      [{ outcome: "refused", message: "The assessment is closed" }, "The assessment is closed"],
      [{ outcome: "refused", message: null }, CLOSED_TEXT],
      [{ outcome: "failed", message: null }, "We couldn't replace your answer"],
    ])("sends the new answer to the service and shows %j as %s", async (answer, text) => {
      replaceAnswer = answer;
      const page = await replaceWith("Cells divide by mitosis");
      await waitUntil(() => expect(page.text()).toContain(text));
      expect(shell.calls("replace_answer")).toEqual([
        { answerId: "ans_1", attemptId: "att_a", answer: { attempt_id: "att_a", question_id: "q1", student_answer: { text: "Cells divide by mitosis" } } },
      ]);
    });

    it("reads the grade and the service's copy again once the answer was replaced", async () => {
      replaceAnswer = { outcome: "done", message: null };
      const reads = () =>
        (fetch as unknown as { mock: { calls: [string][] } }).mock.calls.filter(([url]) => String(url).endsWith("/api/grades/g_a/student-details")).length;
      const page = open();
      await waitUntil(() => expect(button(page, "Change this answer")).toBeDefined());
      const before = reads();
      act(() => button(page, "Change this answer")!.click());
      act(() => button(page, "Replace answer")!.click());
      await waitUntil(() => expect(page.text()).toContain("Your answer was replaced."));
      await waitUntil(() => expect(reads()).toBeGreaterThan(before));
    });

    it("offers no change while offline", async () => {
      shell.answer("get_network_state", { is_online: false, quality: "offline" });
      // Offline the service's copy comes from the data cache.
      const cached: Record<string, unknown> = {
        grades: [{ id: "g_a", assessment_id: "asm_a", attempt_id: "att_a" }],
        submission_detail_g_a: { answers: [{ id: "ans_1", question_id: "q1", student_answer: "Cells divide" }] },
      };
      shell.answer("get_cached_data", (args) => (cached[args.cacheKey as string] ? JSON.stringify(cached[args.cacheKey as string]) : null));
      const page = open();
      await waitUntil(() => expect(page.text()).toContain("You can change a sent answer while you're online."));
      expect(button(page, "Change this answer")).toBeUndefined();
    });
  });
});
