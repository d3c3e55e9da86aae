import { describe, expect, it, vi } from "vitest";
import { submitFailure, submitSavedAttempt, type SubmitDeps } from "./submit";

describe("submit failure classes", () => {
  it.each([
    ["Maximum submissions reached", "attemptsUsed"],
    ["attempts_used", "attemptsUsed"],
    ["disk_full", "diskFull"],
    ["database or disk is full", "diskFull"],
    ["Storage quota exceeded", "diskFull"],
    ["keep files: No space left on device", "diskFull"],
    ["write answer: Disk quota exceeded", "diskFull"],
    ["busy: submission already in progress", "busy"],
    ["Submission already in progress", "busy"],
    ["network error", "unknown"],
    [null, "unknown"],
  ])("%s → %s", (text, expected) => {
    expect(submitFailure(text)).toBe(expected);
  });
});

describe("submitting a saved attempt", () => {
  function deps(submit: SubmitDeps["submitAssessment"], online: boolean) {
    return { submitAssessment: vi.fn(submit), isOnline: async () => online, markStale: vi.fn() };
  }
  const success = async () => ({ success: true, status: "submitted", reason: null, message: null });

  it.each([
    ["sent online", success, true, "sending", true],
    ["kept offline", success, false, "saved", true],
    ["refused for used attempts", async () => ({ success: false, status: null, reason: "attempts_used", message: "x" }), true, "attemptsUsed", false],
    ["refused with only a message", async () => ({ success: false, status: null, reason: null, message: "Maximum submissions reached" }), true, "attemptsUsed", false],
    ["refused otherwise", async () => ({ success: false, status: null, reason: "late", message: null }), true, "failed", false],
    ["rejected as busy", () => Promise.reject(new Error("busy: submission already in progress")), true, "failed", false],
    ["rejected for used attempts", () => Promise.reject(new Error("attempts_used")), true, "attemptsUsed", false],
  ] as const)("%s", async (_name, submit, online, outcome, stale) => {
    const d = deps(submit, online);
    expect(await submitSavedAttempt(d, "att_1", "asm_1")).toBe(outcome);
    expect(d.submitAssessment).toHaveBeenCalledWith("att_1", "asm_1");
    expect(d.markStale).toHaveBeenCalledTimes(stale ? 1 : 0);
  });
});
