// The countdown: where it starts after a restart, how the close date shortens it, that the shown time
// never goes back, that time-up ends the exam once, and how often the attempt is saved.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { systemClock } from "./clock";
import { clockText, ExamTimer, remainingMs, timerStart, type TimerCore, type TimerView } from "./timer";

const NOW = Date.parse("2026-03-02T10:00:00Z");
const MIN = 60_000;

describe("timerStart", () => {
  const details = { assessment_duration: 3_600, elapsed_time: 0, started_at: "2026-03-02T09:00:00Z", close_date: null };
  it.each([
    ["a fresh attempt saved just now", { elapsed_time: 0, lastSyncTime: NOW }, details, { initialElapsedMs: 0, durationMs: 60 * MIN, gapMs: 0 }],
    ["a saved elapsed time plus the time the window was away", { elapsed_time: 5 * MIN, lastSyncTime: NOW - 90_000 }, details,
      { initialElapsedMs: 5 * MIN + 90_000, durationMs: 60 * MIN, gapMs: 90_000 }],
    ["an elapsed time at the duration starts again at 0", { elapsed_time: 60 * MIN, lastSyncTime: NOW }, details, { initialElapsedMs: 0, durationMs: 60 * MIN, gapMs: 0 }],
    ["an elapsed time beyond the duration starts again at 0", { elapsed_time: 61 * MIN, lastSyncTime: NOW }, details, { initialElapsedMs: 0, durationMs: 60 * MIN, gapMs: 0 }],
    ["without a save, the time since the start counts", { elapsed_time: 0, started_at: "2026-03-02T09:58:00Z" }, details,
      { initialElapsedMs: 2 * MIN, durationMs: 60 * MIN, gapMs: 2 * MIN }],
    ["without a stored attempt, the details' values", null, { ...details, elapsed_time: 3 * MIN, started_at: new Date(NOW).toISOString() },
      { initialElapsedMs: 3 * MIN, durationMs: 60 * MIN, gapMs: 0 }],
    ["a close date 10 minutes ahead with 60 minutes left", { elapsed_time: 0, lastSyncTime: NOW }, { ...details, close_date: new Date(NOW + 10 * MIN).toISOString() },
      { initialElapsedMs: 0, durationMs: 10 * MIN, gapMs: 0 }],
    ["the close date counts from the elapsed time", { elapsed_time: 20 * MIN, lastSyncTime: NOW }, { ...details, close_date: new Date(NOW + 10 * MIN).toISOString() },
      { initialElapsedMs: 20 * MIN, durationMs: 30 * MIN, gapMs: 0 }],
    ["a far close date leaves the duration", { elapsed_time: 0, lastSyncTime: NOW }, { ...details, close_date: new Date(NOW + 600 * MIN).toISOString() },
      { initialElapsedMs: 0, durationMs: 60 * MIN, gapMs: 0 }],
    ["no duration and no close date: nothing ends it", { elapsed_time: 4_000, lastSyncTime: NOW }, { ...details, assessment_duration: 0 },
      { initialElapsedMs: 4_000, durationMs: null, gapMs: 0 }],
  ])("%s", (_name, stored, given, expected) => {
    expect(timerStart(stored, given, NOW)).toEqual(expected);
  });
});

describe("remainingMs and clockText", () => {
  it.each([
    [60 * MIN, 10 * MIN, null, 50 * MIN, "50:00"],
    [60 * MIN, 59 * MIN + 500, null, 59_500, "01:00"],
    [60 * MIN, 70 * MIN, null, 0, "00:00"],
    [60 * MIN, 0, NOW + 2 * MIN, 2 * MIN, "02:00"],
    [120 * MIN, 0, null, 120 * MIN, "2:00:00"],
  ])("duration %i, elapsed %i, close %s → %i shown as %s", (duration, elapsed, close, left, shown) => {
    expect(remainingMs(duration, elapsed, close, NOW)).toBe(left);
    expect(clockText(left)).toBe(shown);
  });
});

describe("ExamTimer", () => {
  let views: TimerView[];
  let expired: number;
  let saves: { at: number; attempt: Record<string, unknown> }[];
  let core: TimerCore & { started: unknown[][]; answers: (() => Record<string, unknown>)[] };

  beforeEach(() => {
    vi.useFakeTimers({ now: NOW });
    views = [];
    expired = 0;
    saves = [];
    const stored = { id: "att_1", status: "in_progress", elapsed_time: 0, lastSyncTime: NOW, answers: [] };
    core = {
      started: [],
      answers: [],
      getTimerRemainingMs: vi.fn(async () => {
        const next = core.answers.shift();
        if (!next) throw new Error("no timer for attempt att_1");
        return next();
      }),
      startTimer: vi.fn(async (...args: unknown[]) => void core.started.push(args)),
      getAttempt: vi.fn(async () => ({ ...stored })),
      saveAttempt: vi.fn(async (attempt: Record<string, unknown>) => void saves.push({ at: Date.now() - NOW, attempt })),
    };
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  function timer(details: Record<string, unknown> = { assessment_duration: 3_600 }) {
    return new ExamTimer({
      attemptId: "att_1",
      details,
      core,
      clock: systemClock,
      onChange: (view) => views.push(view),
      onExpire: () => (expired += 1),
    });
  }

  it("starts the core's timer when the core has none, with the start value and the capped duration", async () => {
    const close = new Date(NOW + 10 * MIN).toISOString();
    const t = timer({ assessment_duration: 3_600, close_date: close });
    await t.start();
    expect(core.started).toEqual([["att_1", 0, 10 * MIN]]);
    expect(views.at(-1)).toMatchObject({ ready: true, remainingMs: 10 * MIN, warning: false });
    t.stop();
  });

  it("leaves a running core timer alone", async () => {
    core.answers.push(() => ({ elapsed_ms: 42_000, is_expired: false }));
    const t = timer();
    await t.start();
    expect(core.startTimer).not.toHaveBeenCalled();
    expect(views.at(-1)?.elapsedMs).toBe(42_000);
    t.stop();
  });

  it("moves the shown time on every second and never back when the core answers behind it", async () => {
    // The core's answers by time since the start; at 2 s it answers behind what is already shown.
    const byTime: Record<number, number> = { 0: 10_000, 1_000: 11_000, 2_000: 10_200, 3_000: 13_100 };
    core.getTimerRemainingMs = async () => ({ elapsed_ms: byTime[Date.now() - NOW], is_expired: false });
    const t = timer();
    await t.start();
    await vi.advanceTimersByTimeAsync(3_000);
    t.stop();
    expect(views.map((view) => view.elapsedMs)).toEqual([10_000, 11_000, 12_000, 13_100]);
  });

  it("warns under five minutes and ends the exam once when the core says time is up", async () => {
    core.answers.push(
      () => ({ elapsed_ms: 3_600_000 - 300_000, is_expired: false }),
      () => ({ elapsed_ms: 3_600_000 - 299_000, is_expired: false }),
      () => ({ elapsed_ms: 3_600_000, is_expired: true }),
      () => ({ elapsed_ms: 3_601_000, is_expired: true }),
    );
    const t = timer();
    await t.start();
    expect(views.at(-1)?.warning).toBe(false);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(views.at(-1)?.warning).toBe(true);
    await vi.advanceTimersByTimeAsync(2_000);
    t.stop();
    expect(expired).toBe(1);
    expect(views.at(-1)?.remainingMs).toBe(0);
  });

  it("saves the attempt every 2 s for the first 30 s, then every 5 s, with the elapsed time and the save time", async () => {
    // No core timer: the local clock carries the elapsed time.
    const t = timer();
    await t.start();
    await vi.advanceTimersByTimeAsync(40_000);
    t.stop();
    expect(saves.map((save) => save.at)).toEqual([2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 35, 40].map((s) => s * 1_000));
    expect(saves.at(-1)?.attempt).toEqual({ id: "att_1", status: "in_progress", elapsed_time: 40_000, lastSyncTime: NOW + 40_000, answers: [] });
  });

  it("does nothing more once stopped", async () => {
    const t = timer();
    await t.start();
    const seen = views.length;
    t.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(views.length).toBe(seen);
    expect(saves).toEqual([]);
  });
});
