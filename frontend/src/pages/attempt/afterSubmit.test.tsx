// @vitest-environment happy-dom
// The after-submit page: the state it shows for each standing of the answers and recordings, the polling
// of the recording upload, and the page's reactions to the core's news and the student's actions.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AttemptSyncStatus, ChunkUploadStatus } from "../../services/core";
import { saveSubmitSummary } from "../../services/storage";
import { FakeShell } from "../../test/fakeShell";
import { mount, unmountAll, waitUntil } from "../../test/render";
import { installStorage } from "../../test/storage";
import { ToastProvider } from "../../ui/overlays";
import { SyncIndicator } from "../../ui/SyncIndicator";
import AfterSubmit from "./AfterSubmit";
import { afterSubmitState, createUploadPollStop, isFresh, latestSubmission, sentShare, type StateInputs } from "./afterSubmitState";
import { useUploadProgress } from "./useUploadProgress";

function uploads(pending: number, total: number, uploaded = total - pending): ChunkUploadStatus {
  return { videoTotal: total, videoUploaded: uploaded, videoPending: pending, audioTotal: 0, audioUploaded: 0, audioPending: 0 };
}

function sync(submitState: string | null, refusal: string | null = null, pending = 0): AttemptSyncStatus {
  return { attemptId: "att_1", pending, failed: 0, submitState, refusal };
}

describe("state shown", () => {
  const base: StateInputs = { submission: { synced: false }, sync: null, uploads: null, online: true, practice: false };
  it.each<[string, Partial<StateInputs>, string]>([
    ["synced submission, nothing recorded", { submission: { synced: true } }, "sent"],
    ["queue item gone (submit state null)", { sync: sync(null) }, "sent"],
    ["synced, recordings still uploading", { submission: { synced: true }, uploads: uploads(3, 10) }, "sending"],
    ["synced, recordings waiting offline", { submission: { synced: true }, uploads: uploads(3, 10), online: false }, "offline"],
    ["synced, recordings all uploaded", { submission: { synced: true }, uploads: uploads(0, 10) }, "sent"],
    ["synced, two pieces no longer tried", { submission: { synced: true }, uploads: uploads(0, 10, 8) }, "recordingNotSent"],
    ["synced, pieces not tried and others waiting", { submission: { synced: true }, uploads: uploads(1, 10, 8) }, "sending"],
    ["practice attempt with a piece no longer tried", { submission: { synced: true }, uploads: uploads(0, 2, 1), practice: true }, "recordingNotSent"],
    ["recordings all uploaded, reports still queued", { sync: sync(null, null, 5), uploads: uploads(0, 10) }, "sending"],
    ["reports still queued offline", { sync: sync(null, null, 5), uploads: uploads(0, 10), online: false }, "offline"],
    ["practice attempt with reports still queued", { sync: sync(null, null, 1), practice: true }, "sending"],
    ["practice attempt sent", { submission: { synced: true }, practice: true }, "practice"],
    ["practice attempt still uploading", { submission: { synced: true }, practice: true, uploads: uploads(1, 2) }, "sending"],
    ["refused for used attempts", { sync: sync("refused", "attempts_used") }, "attemptsUsed"],
    ["refused for another reason", { sync: sync("refused", "late_not_allowed") }, "notAccepted"],
    ["refused offline stays refused", { sync: sync("refused", "attempts_used"), online: false }, "attemptsUsed"],
    ["waiting for sign-in", { sync: sync("needs_signin") }, "signIn"],
    ["not sent, offline", { sync: sync("waiting"), online: false }, "offline"],
    ["not sent, no status read, offline", { online: false }, "offline"],
    ["failed", { sync: sync("failed") }, "failed"],
    ["a try that did not go through, tried again by itself", { sync: sync("retrying") }, "retrying"],
    ["tried again, offline", { sync: sync("retrying"), online: false }, "offline"],
    ["failed while offline shows offline", { sync: sync("failed"), online: false }, "offline"],
    ["waiting", { sync: sync("waiting") }, "sending"],
    ["nothing known yet", {}, "sending"],
  ])("%s → %s", (_case, change, expected) => {
    expect(afterSubmitState({ ...base, ...change })).toBe(expected);
  });

  it("takes the latest submission by number, of the named attempt when given", () => {
    const list = [
      { attempt_id: "a", submission_number: 2, synced: true, submitted_at: 1 },
      { attempt_id: "b", submission_number: 3, synced: false, submitted_at: 2 },
      { attempt_id: "a", submission_number: 1, synced: false, submitted_at: 0 },
    ];
    expect(latestSubmission(list, null)?.submission_number).toBe(3);
    expect(latestSubmission(list, "a")?.submission_number).toBe(2);
    expect(latestSubmission(list, "c")).toBeNull();
  });

  it.each<[string, ChunkUploadStatus | null, AttemptSyncStatus | null, number | null]>([
    ["nothing recorded", null, null, null],
    ["no pieces", uploads(0, 0), sync(null, null, 3), null],
    ["video and audio together", { videoTotal: 2, videoUploaded: 1, videoPending: 1, audioTotal: 1, audioUploaded: 1, audioPending: 0 }, null, 66],
    ["every piece sent, nothing queued", uploads(0, 8), sync(null), 100],
    ["one of 200 pieces waiting", uploads(1, 200), sync(null), 99],
    ["every piece sent, reports still queued", uploads(0, 10), sync(null, null, 5), 66],
  ])("gives the share sent, 100 %% only once nothing waits: %s", (_case, chunks, status, expected) => {
    expect(sentShare(chunks, status)).toBe(expected);
  });

  it("counts a submission as fresh for just under 30 minutes", () => {
    const at = 1_700_000_000_000;
    expect(isFresh(at, at + 1_799_999)).toBe(true);
    expect(isFresh(at, at + 1_800_000)).toBe(false);
    expect(isFresh(new Date(at).toISOString(), at + 60_000)).toBe(true);
    expect(isFresh(null, at)).toBe(false);
  });

  it("stops polling on the second idle answer in a row, never on one, and never while nothing exists", () => {
    const stop = createUploadPollStop();
    expect(stop(uploads(0, 0))).toBe(false);
    expect(stop(uploads(0, 0))).toBe(false);
    expect(stop(uploads(0, 4))).toBe(false);
    expect(stop(uploads(1, 5))).toBe(false);
    expect(stop(uploads(0, 5))).toBe(false);
    expect(stop(uploads(0, 5))).toBe(true);
  });
});

describe("upload polling", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = new FakeShell().install();
    vi.useFakeTimers();
  });
  afterEach(() => {
    unmountAll();
    vi.useRealTimers();
  });

  function Probe() {
    const status = useUploadProgress("att_1");
    return <p>{status ? `${status.videoPending}/${status.videoTotal}` : "none"}</p>;
  }

  it("reads at once and every 2,000 ms, and stops after the second answer with nothing pending", async () => {
    const answers = [uploads(2, 4), uploads(0, 4), uploads(1, 5), uploads(0, 5), uploads(0, 5), uploads(0, 5)];
    let asked = 0;
    shell.answer("get_chunk_upload_status", (args) => {
      expect(args).toEqual({ attemptId: "att_1" });
      const answer = answers[Math.min(asked, answers.length - 1)];
      asked += 1;
      const status = answer;
      return {
        video_total: status.videoTotal,
        video_uploaded: status.videoUploaded,
        video_pending: status.videoPending,
        audio_total: 0,
        audio_uploaded: 0,
        audio_pending: 0,
      };
    });
    // Mounted once, so that every read counts.
    const container = document.createElement("div");
    const root = createRoot(container);
    act(() => root.render(<Probe />));
    const text = () => container.textContent;
    const step = () => act(async () => void (await vi.advanceTimersByTimeAsync(2_000)));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    const first = asked - 1;
    expect(first).toBe(0);
    expect(text()).toBe("2/4");
    await step(); // idle once: polling goes on
    expect(asked - first).toBe(2);
    await step(); // pending again: the idle count starts over
    await step(); // first idle answer
    expect(asked - first).toBe(4);
    await step(); // second idle answer: no more reads
    expect(asked - first).toBe(5);
    await step();
    await step();
    expect(asked - first).toBe(5);
    expect(text()).toBe("0/5");
    act(() => root.unmount());
  });

  it("shows a recording as sent in full once the core has given its pieces back, and rests", async () => {
    // The last pieces' upload and their removal come between two reads.
    const answers = [uploads(2, 4), uploads(0, 0)];
    let asked = 0;
    shell.answer("get_chunk_upload_status", () => {
      const status = answers[Math.min(asked, answers.length - 1)];
      asked += 1;
      return { video_total: status.videoTotal, video_uploaded: status.videoUploaded, video_pending: status.videoPending,
        audio_total: 0, audio_uploaded: 0, audio_pending: 0 };
    });
    const container = document.createElement("div");
    const root = createRoot(container);
    act(() => root.render(<Probe />));
    const step = () => act(async () => void (await vi.advanceTimersByTimeAsync(2_000)));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    for (let n = 0; n < 4; n += 1) await step();
    expect(container.textContent).toBe("0/4");
    expect(asked).toBe(3);
    act(() => root.unmount());
  });
});

describe("the page", () => {
  let shell: FakeShell;
  const now = Date.now();

  beforeEach(() => {
    installStorage();
    shell = new FakeShell().install();
    shell
      .answer("get_network_state", { is_online: true, quality: "online" })
      .answer("get_sync_status", { pending_count: 0, failed_count: 0 })
      .answer("get_submissions_for_assessment", (args) => {
        expect(args).toEqual({ assessmentId: "asm_1" });
        return JSON.stringify([
          { attempt_id: "att_0", submission_number: 1, synced: true, submitted_at: now - 86_400_000 },
          { attempt_id: "att_1", submission_number: 2, synced: false, submitted_at: now - 60_000 },
        ]);
      })
      .answer("get_local_assessment", JSON.stringify({ id: "asm_1", title: "Midterm", type: "exam", close_date: new Date(now - 1000).toISOString() }))
      .answer("get_attempt_by_assessment_id", null)
      .answer("get_attempt_sync_status", { attempt_id: "att_1", pending: 1, failed: 0, submit_state: "failed", refusal: null })
      .answer("get_chunk_upload_status", { video_total: 4, video_uploaded: 1, video_pending: 3, audio_total: 0, audio_uploaded: 0, audio_pending: 0 })
      .answer("force_retry_all_failed", 1);
  });
  afterEach(() => unmountAll());

  function open(path = "/assessments/result?id=asm_1&attempt=att_1") {
    return mount(
      <ToastProvider renderLink={() => null}>
        <SyncIndicator />
        <Routes>
          <Route path="/assessments/result" element={<AfterSubmit />} />
          <Route path="*" element={<p>elsewhere</p>} />
        </Routes>
      </ToastProvider>,
      path,
    );
  }
  const state = (container: HTMLElement) => container.querySelector("[data-state]")?.getAttribute("data-state");

  it("shows the failure with a retry, follows news of its own attempt only, and shows the summary and share", async () => {
    saveSubmitSummary("att_1", { answered: 4, total: 5, submittedAt: now });
    const page = open();
    await waitUntil(() => expect(state(page.container)).toBe("failed"));
    expect(page.text()).toContain("You answered 4 of 5 questions.");
    // One of four pieces uploaded, three pieces and one report waiting.
    expect(page.text()).toContain("Sent: 20%");
    expect(page.text()).toContain("Submitted");

    act(() => page.container.querySelector<HTMLButtonElement>("button.primary")!.click());
    await waitUntil(() => expect(shell.calls("force_retry_all_failed")).toHaveLength(1));

    shell.emit("sync-attempt-changed", { attempt_id: "att_other", submit_state: null });
    await act(async () => void (await new Promise((resolve) => setTimeout(resolve, 20))));
    expect(state(page.container)).toBe("failed");
    shell.emit("sync-attempt-changed", { attempt_id: "att_1", submit_state: null, pending: 0, failed: 0 });
    // Answers sent, recordings still uploading.
    await waitUntil(() => expect(state(page.container)).toBe("sending"));
    expect(page.text()).toContain("Your answers were sent");
  });

  it("never says sent while part of the recording stays behind, and puts it back in line on Send again", async () => {
    // The answers are sent; of four pieces three went and one is no longer tried.
    shell
      .answer("get_attempt_sync_status", { attempt_id: "att_1", pending: 0, failed: 0, submit_state: null })
      .answer("get_chunk_upload_status", { video_total: 4, video_uploaded: 3, video_pending: 0, video_failed: 1, audio_total: 0, audio_uploaded: 0, audio_pending: 0 })
      .answer("sync_now", null);
    const page = open();
    await waitUntil(() => expect(state(page.container)).toBe("recordingNotSent"));
    expect(page.text()).toContain("Part of your recording could not be sent");
    expect(page.text()).toContain("Sent: 75%");
    expect(page.text()).not.toContain("Your lecturer has received your submission");

    shell.answer("get_chunk_upload_status", { video_total: 4, video_uploaded: 3, video_pending: 1, video_failed: 0, audio_total: 0, audio_uploaded: 0, audio_pending: 0 });
    const sendAgain = [...page.container.querySelectorAll("button")].find((button) => button.textContent === "Send again");
    act(() => sendAgain!.click());
    await waitUntil(() => expect(shell.calls("sync_now")).toHaveLength(1));
    // The settled poll reads again once the piece is back in line.
    await waitUntil(() => expect(state(page.container)).toBe("sending"));
  });

  it("counts the recording pieces in the header too, and says all sent there as the page sees the last piece go", async () => {
    vi.useFakeTimers();
    try {
      // The answers are sent; three recording pieces wait, which only the background sender's count holds.
      shell
        .answer("get_sync_status", { pending_count: 0, failed_count: 0 })
        .answer("get_background_status", { running: true, waiting: 3, lastSentAt: null })
        .answer("get_attempt_sync_status", { attempt_id: "att_1", pending: 0, failed: 0, submit_state: null })
        .answer("get_chunk_upload_status", { video_total: 4, video_uploaded: 1, video_pending: 3, audio_total: 0, audio_uploaded: 0, audio_pending: 0 });
      const page = open();
      const settle = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
      await settle(100);
      expect(state(page.container)).toBe("sending");
      expect(page.text()).toContain("3 waiting to send");
      expect(page.text()).not.toContain("All work sent");

      shell
        .answer("get_background_status", { running: true, waiting: 0, lastSentAt: null })
        .answer("get_chunk_upload_status", { video_total: 4, video_uploaded: 4, video_pending: 0, audio_total: 0, audio_uploaded: 0, audio_pending: 0 });
      // The page's next reading of the upload, before the header's own next read.
      await settle(2_100);
      expect(state(page.container)).toBe("sent");
      expect(page.text()).toContain("All work sent");
    } finally {
      vi.useRealTimers();
    }
  });

  it("says all is sent, in the page and in the header's count, only once nothing of the attempt waits", async () => {
    vi.useFakeTimers();
    try {
      // The recordings are all uploaded; one report of the attempt waits.
      shell
        .answer("get_sync_status", { pending_count: 1, failed_count: 0 })
        .answer("get_attempt_sync_status", { attempt_id: "att_1", pending: 1, failed: 0, submit_state: null })
        .answer("get_chunk_upload_status", { video_total: 4, video_uploaded: 4, video_pending: 0, audio_total: 0, audio_uploaded: 0, audio_pending: 0 });
      const page = open();
      // Well within the header's own next read: what changes comes from the news alone.
      const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(100)));
      await settle();
      expect(state(page.container)).toBe("sending");
      expect(page.text()).toContain("1 waiting to send");
      expect(page.text()).toContain("Sent: 80%");

      shell.answer("get_sync_status", { pending_count: 0, failed_count: 0 });
      shell.emit("sync-attempt-changed", { attempt_id: "att_1", pending: 0, failed: 0, submit_state: null });
      await settle();
      expect(state(page.container)).toBe("sent");
      expect(page.text()).toContain("All work sent");
      expect(page.text()).toContain("Sent: 100%");
    } finally {
      vi.useRealTimers();
    }
  });

  it("sends the student to sign in and back to this page", async () => {
    shell.answer("get_attempt_sync_status", { attempt_id: "att_1", submit_state: "needs_signin" });
    const page = open();
    await waitUntil(() => expect(state(page.container)).toBe("signIn"));
    const link = page.container.querySelector<HTMLAnchorElement>("a.button")!;
    expect(link.getAttribute("href")).toBe(`/login?callbackUrl=${encodeURIComponent("/assessments/result?id=asm_1&attempt=att_1")}`);
  });

  it("without an attempt shows the latest submission of the assessment", async () => {
    shell.answer("get_submissions_for_assessment", JSON.stringify([{ attempt_id: "att_9", submission_number: 7, synced: true, submitted_at: now }]));
    shell.answer("get_attempt_sync_status", (args) => ({ attempt_id: args.attemptId, submit_state: null }));
    shell.answer("get_chunk_upload_status", { video_total: 0, video_uploaded: 0, video_pending: 0, audio_total: 0, audio_uploaded: 0, audio_pending: 0 });
    const page = open("/assessments/result?id=asm_1");
    await waitUntil(() => expect(state(page.container)).toBe("sent"));
    expect(shell.calls("get_attempt_sync_status").at(-1)).toEqual({ attemptId: "att_9" });
    expect(page.text()).not.toContain("Sent:");
  });

  it("offers a further attempt when one is left and opens the exam, or says that it could not start", async () => {
    shell
      .answer("get_local_assessment", JSON.stringify({ id: "asm_1", title: "Midterm", type: "exam", max_attempts: 3, attempts_left: 1 }))
      .answer("get_attempt_sync_status", { attempt_id: "att_1", submit_state: null })
      .answer("start_assessment", { success: false, message: "Assessment closed" });
    const page = open();
    const start = () => [...page.container.querySelectorAll("button")].find((button) => button.textContent === "Start another attempt");
    await waitUntil(() => expect(start()).toBeDefined());
    act(() => start()!.click());
    await waitUntil(() => expect(document.body.textContent).toContain("We couldn't start a new attempt"));
    expect(page.where()).toBe("/assessments/result?id=asm_1&attempt=att_1");

    shell.answer("start_assessment", { success: true, attempt_id: "att_2" });
    act(() => start()!.click());
    await waitUntil(() => expect(page.where()).toBe("/attempt?id=asm_1"));
    expect(shell.calls("start_assessment")).toEqual([{ assessmentId: "asm_1" }, { assessmentId: "asm_1" }]);
  });

  it("makes another attempt the primary action only once nothing of the submission waits", async () => {
    shell
      .answer("get_local_assessment", JSON.stringify({ id: "asm_1", title: "Midterm", type: "exam", max_attempts: 3, attempts_left: 1 }))
      .answer("get_attempt_sync_status", { attempt_id: "att_1", pending: 0, failed: 0, submit_state: null })
      .answer("get_chunk_upload_status", { video_total: 50, video_uploaded: 1, video_pending: 49, audio_total: 0, audio_uploaded: 0, audio_pending: 0 });
    const page = open();
    const start = () => [...page.container.querySelectorAll("button")].find((button) => button.textContent === "Start another attempt");
    await waitUntil(() => expect(start()).toBeDefined());
    await waitUntil(() => expect(state(page.container)).toBe("sending"));
    expect(page.text()).toContain("Sent: 2%");
    expect(start()!.classList.contains("primary")).toBe(false);

    shell.answer("get_chunk_upload_status", { video_total: 50, video_uploaded: 50, video_pending: 0, audio_total: 0, audio_uploaded: 0, audio_pending: 0 });
    shell.emit("sync-attempt-changed", { attempt_id: "att_1", pending: 0, failed: 0, submit_state: null });
    await waitUntil(() => expect(state(page.container)).toBe("sent"));
    expect(start()!.classList.contains("primary")).toBe(true);
  });

  it("offers no further attempt when none is left", async () => {
    shell
      .answer("get_local_assessment", JSON.stringify({ id: "asm_1", title: "Midterm", type: "exam", max_attempts: 2 }))
      .answer("get_attempt_by_assessment_id", JSON.stringify({ id: "att_1", max_attempts: 2, submissions_count: 2 }))
      .answer("get_attempt_sync_status", { attempt_id: "att_1", submit_state: null });
    const page = open();
    await waitUntil(() => expect(shell.calls("get_attempt_by_assessment_id").length).toBeGreaterThan(0));
    await waitUntil(() => expect(state(page.container)).toBe("sending"));
    expect(page.text()).not.toContain("Start another attempt");
  });
});
