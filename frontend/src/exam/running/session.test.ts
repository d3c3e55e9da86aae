// What the open exam holds on the computer: the lockdown in its order with its events, the system
// snapshot, the screen recording with the tier's height, the location reports every 10 minutes, and
// their release when the view leaves (but not when it is mounted again at once).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LocationFix } from "../location";
import { proctoringOf, settingsOf } from "../model";
import { systemClock } from "./clock";
import { LOCKDOWN_ENTERED_DETAIL, LOCKDOWN_EXITED_DETAIL, systemInfoDetail } from "./lockdown";
import { ExamSession, LOCATION_EVERY_MS, readExamTier, SCREEN_STARTED_DETAIL, SCREEN_STOPPED_DETAIL, type OnceRecord, type SessionCore } from "./session";

type Call = [string, ...unknown[]];

function fakeCore(calls: Call[], failing: Record<string, string> = {}, tier: Record<string, unknown> | null = null): SessionCore {
  const command =
    (name: string, answer: unknown = undefined) =>
    async (...args: unknown[]) => {
      calls.push([name, ...args]);
      if (failing[name]) throw new Error(failing[name]);
      return answer as never;
    };
  return {
    enterExamLockdown: command("enter_exam_lockdown"),
    startKeyboardLockdown: command("start_keyboard_lockdown"),
    startFocusGuard: command("start_focus_guard"),
    startScreenCaptureAutoKill: command("start_screen_capture_auto_kill"),
    stopFocusGuard: command("stop_focus_guard"),
    stopKeyboardLockdown: command("stop_keyboard_lockdown"),
    stopScreenCaptureAutoKill: command("stop_screen_capture_auto_kill"),
    exitExamLockdown: command("exit_exam_lockdown"),
    collectSystemInfo: command("collect_system_info", { osName: "Debian", osVersion: "12", monitorCount: 1, hasVpn: false, hostname: "lab-7" }),
    startScreenRecording: command("start_screen_recording"),
    stopScreenRecording: command("stop_screen_recording"),
    startEnvironmentMonitoring: command("start_environment_monitoring"),
    stopEnvironmentMonitoring: command("stop_environment_monitoring"),
    reportLocation: command("report_location"),
    getDeviceProfile: command("get_device_profile", tier ? { tier: "low" } : null),
    getTierConfig: command("get_tier_config", tier ?? {}),
  };
}

const CAMERA_AND_SCREEN = proctoringOf("exam", settingsOf({ proctoring_settings: { video: true, screen: true } }));
const LOCATION_ONLY = proctoringOf("exam", settingsOf({ proctoring_settings: { location: true } }));

describe("systemInfoDetail", () => {
  it.each([
    [{ osName: "Debian", osVersion: "12", monitorCount: 1, hasVpn: false }, "System snapshot captured: Debian 12, 1 monitor, no VPN detected."],
    [{ osName: "Ubuntu", osVersion: "24.04", monitorCount: 2, hasVpn: true }, "System snapshot captured: Ubuntu 24.04, 2 monitors, VPN detected."],
    [{ osName: "Fedora", osVersion: "40", monitorCount: 0, hasVpn: false }, "System snapshot captured: Fedora 40, 0 monitors, no VPN detected."],
  ])("%j", (info, detail) => {
    expect(systemInfoDetail(info)).toBe(detail);
  });
});

describe("readExamTier", () => {
  it.each([
    ["no stored profile", null, { maxHeight: null, scanEveryMs: 10_000 }],
    ["the stored tier's values", { maxCaptureHeight: 540, processScanIntervalMs: 30_000 }, { maxHeight: 540, scanEveryMs: 30_000 }],
    ["values that are not above 0", { maxCaptureHeight: 0, processScanIntervalMs: -1 }, { maxHeight: null, scanEveryMs: 10_000 }],
  ])("%s", async (_name, tier, expected) => {
    expect(await readExamTier(fakeCore([], {}, tier))).toEqual(expected);
  });
});

describe("ExamSession", () => {
  let calls: Call[];
  let events: [string, string, Record<string, unknown> | undefined][];
  let fixes: (() => Promise<LocationFix>)[];
  let closed: number;

  beforeEach(() => {
    vi.useFakeTimers();
    calls = [];
    events = [];
    fixes = [];
    closed = 0;
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  // What the attempt's record holds beyond one view; a new session on the same record is the exam after a reload.
  function onceRecord(): OnceRecord {
    const done = new Set<string>();
    return { done: (type) => done.has(type), mark: (type) => void done.add(type) };
  }

  function session(core: SessionCore, proctoring = CAMERA_AND_SCREEN, once = onceRecord()) {
    return new ExamSession({
      once,
      attemptId: "att_1",
      assessmentId: "asm_1",
      proctoring,
      core,
      saveEvent: async (attemptId, eventType, detail, data) => {
        expect(attemptId).toBe("att_1");
        calls.push(["event", eventType]);
        events.push([eventType, detail, data]);
      },
      locationFix: () => (fixes.shift() ?? (() => Promise.resolve({ latitude: 1, longitude: 2, accuracy: 3 })))(),
      clock: systemClock,
      onTier: () => undefined,
      onScreenRecording: () => undefined,
      onLocationReport: (reported) => void calls.push(["location shown", reported]),
      onClosed: () => (closed += 1),
    });
  }

  const names = () => calls.map(([name]) => name);

  it("locks the computer in order, takes the snapshot once, records the screen after 250 ms and gives it all back on leaving", async () => {
    const exam = session(fakeCore(calls, {}, { maxCaptureHeight: 720, processScanIntervalMs: 20_000 }));
    exam.open();
    await vi.advanceTimersByTimeAsync(249);
    expect(names().filter((name) => name.startsWith("enter_") || name.startsWith("start_"))).toEqual([
      "enter_exam_lockdown",
      "start_keyboard_lockdown",
      "start_focus_guard",
      "start_screen_capture_auto_kill",
    ]);
    expect(calls).not.toContainEqual(["start_screen_recording", "att_1", 720]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toContainEqual(["start_screen_recording", "att_1", 720]);

    calls.length = 0;
    exam.close();
    await vi.advanceTimersByTimeAsync(0);
    expect(names()).toEqual([
      "stop_screen_recording",
      "stop_focus_guard",
      "event",
      "stop_keyboard_lockdown",
      "stop_screen_capture_auto_kill",
      "exit_exam_lockdown",
      "event",
    ]);
    const seen = events.map(([type, detail]) => [type, detail]);
    // The lockdown and the snapshot run side by side.
    expect(seen.slice(0, 2)).toEqual(
      expect.arrayContaining([
        ["exam_lockdown_entered", LOCKDOWN_ENTERED_DETAIL],
        ["system_info_snapshot", "System snapshot captured: Debian 12, 1 monitor, no VPN detected."],
      ]),
    );
    expect(seen.slice(2)).toEqual([
      ["screen_recording_started", SCREEN_STARTED_DETAIL],
      ["screen_recording_stopped", SCREEN_STOPPED_DETAIL],
      ["exam_lockdown_exited", LOCKDOWN_EXITED_DETAIL],
    ]);
    // The snapshot's whole answer is its data.
    expect(events.find(([type]) => type === "system_info_snapshot")?.[2]).toEqual({ osName: "Debian", osVersion: "12", monitorCount: 1, hasVpn: false, hostname: "lab-7" });
    expect(closed).toBe(1);
  });

  it("records a failed lockdown with the error text and stops there", async () => {
    const exam = session(fakeCore(calls, { start_keyboard_lockdown: "keyboard hook could not be installed" }));
    exam.open();
    await vi.advanceTimersByTimeAsync(0);
    expect(names()).not.toContain("start_focus_guard");
    expect(names()).not.toContain("start_screen_capture_auto_kill");
    expect(events.filter(([type]) => type.startsWith("exam_lockdown"))).toEqual([["exam_lockdown_failed", "keyboard hook could not be installed", undefined]]);
    exam.close();
    await vi.advanceTimersByTimeAsync(0);
  });

  it("keeps the lockdown and the recording when the view is mounted again at once", async () => {
    const exam = session(fakeCore(calls));
    exam.open();
    exam.close();
    exam.open();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(names().filter((name) => name === "enter_exam_lockdown" || name === "collect_system_info" || name === "start_screen_recording")).toEqual([
      "enter_exam_lockdown",
      "collect_system_info",
      "start_screen_recording",
    ]);
    expect(names()).not.toContain("exit_exam_lockdown");
    expect(names()).not.toContain("stop_screen_recording");
    expect(closed).toBe(0);
  });

  it("after a reload locks the computer again but writes neither the lockdown's entry nor the snapshot a second time", async () => {
    const record = onceRecord();
    // The page went away without the view leaving: nothing was given back.
    session(fakeCore(calls), CAMERA_AND_SCREEN, record).open();
    await vi.advanceTimersByTimeAsync(1_000);
    session(fakeCore(calls), CAMERA_AND_SCREEN, record).open();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(names().filter((name) => name === "enter_exam_lockdown" || name === "start_screen_recording")).toEqual([
      "enter_exam_lockdown",
      "start_screen_recording",
      "enter_exam_lockdown",
      "start_screen_recording",
    ]);
    expect(names().filter((name) => name === "collect_system_info")).toHaveLength(1);
    expect(events.map(([type]) => type).filter((type) => type === "exam_lockdown_entered" || type === "system_info_snapshot").sort()).toEqual([
      "exam_lockdown_entered",
      "system_info_snapshot",
    ]);
  });

  it("writes the lockdown's entry after a reload when the first entry failed", async () => {
    const record = onceRecord();
    session(fakeCore(calls, { enter_exam_lockdown: "no window" }), CAMERA_AND_SCREEN, record).open();
    await vi.advanceTimersByTimeAsync(0);
    session(fakeCore(calls), CAMERA_AND_SCREEN, record).open();
    await vi.advanceTimersByTimeAsync(0);
    expect(events.map(([type]) => type).filter((type) => type.startsWith("exam_lockdown"))).toEqual(["exam_lockdown_failed", "exam_lockdown_entered"]);
  });

  it("locks nothing and records no screen when only the location is watched", async () => {
    const exam = session(fakeCore(calls), LOCATION_ONLY);
    exam.open();
    await vi.advanceTimersByTimeAsync(1_000);
    exam.close();
    await vi.advanceTimersByTimeAsync(0);
    expect(names().filter((name) => !name.startsWith("get_") && name !== "location shown")).toEqual([
      "start_environment_monitoring",
      "report_location",
      "stop_environment_monitoring",
    ]);
    expect(calls).toContainEqual(["start_environment_monitoring", "att_1", "asm_1"]);
  });

  it("reports the location at once and every 10 minutes, skipping a report whose fix failed", async () => {
    fixes.push(
      () => Promise.resolve({ latitude: 52.1, longitude: 4.3, accuracy: 20 }),
      () => Promise.reject(new Error("position unavailable")),
      () => Promise.resolve({ latitude: 52.2, longitude: 4.4, accuracy: 35 }),
    );
    const exam = session(fakeCore(calls), LOCATION_ONLY);
    exam.open();
    await vi.advanceTimersByTimeAsync(LOCATION_EVERY_MS - 1);
    expect(calls.filter(([name]) => name === "report_location")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.filter(([name]) => name === "report_location")).toHaveLength(1);
    expect(calls.filter(([name]) => name === "location shown")).toEqual([["location shown", true], ["location shown", false]]);
    await vi.advanceTimersByTimeAsync(LOCATION_EVERY_MS);
    expect(calls.filter(([name]) => name === "report_location")).toEqual([
      ["report_location", { attemptId: "att_1", sessionId: "att_1", examId: "asm_1", latitude: 52.1, longitude: 4.3, accuracy: 20 }],
      ["report_location", { attemptId: "att_1", sessionId: "att_1", examId: "asm_1", latitude: 52.2, longitude: 4.4, accuracy: 35 }],
    ]);
    exam.close();
    await vi.advanceTimersByTimeAsync(3 * LOCATION_EVERY_MS);
    expect(calls.filter(([name]) => name === "report_location")).toHaveLength(2);
  });

  it("stops screen and monitoring for the submission and keeps the lockdown until asked", async () => {
    const exam = session(fakeCore(calls), { ...CAMERA_AND_SCREEN, location: true });
    exam.open();
    await vi.advanceTimersByTimeAsync(250);
    calls.length = 0;
    await Promise.all(exam.stopRecording());
    expect(names().filter((name) => name !== "event")).toEqual(["stop_environment_monitoring", "stop_screen_recording"]);
    expect(names()).not.toContain("exit_exam_lockdown");
    await exam.releaseLockdown();
    expect(names()).toContain("exit_exam_lockdown");
    calls.length = 0;
    exam.close();
    await vi.advanceTimersByTimeAsync(0);
    // Everything was given back already: leaving does not stop or release twice.
    expect(names()).toEqual([]);
  });
});
