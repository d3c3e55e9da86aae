// The exam's countdown. The core keeps the authoritative elapsed time (`get_timer_remaining_ms`); the page
// starts that timer when the core has none, shows a clock that moves every second without ever going
// back, ends the exam when the core says time is up, and keeps the elapsed time in the stored attempt so
// that a restarted window resumes where the student was.
import { Timers, type Clock } from "./clock";

type Json = Record<string, unknown>;

export const TICK_MS = 1_000;
// Under five minutes left the clock is shown as a warning.
export const WARNING_UNDER_MS = 300_000;
// A resume after more than this much time away is worth a line in the log.
export const GAP_LOG_MS = 1_000;
// The attempt is saved often while the exam is young, then at a calmer pace.
export const PERSIST_EARLY_MS = 2_000;
export const PERSIST_LATER_MS = 5_000;
export const PERSIST_EARLY_FOR_MS = 30_000;

function numberOf(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

// A time given as Unix milliseconds or as date text.
export function timeOf(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value !== "string" || value === "") return null;
  const parsed = Date.parse(value);
  return Number.isNaN(parsed) ? null : parsed;
}

export interface TimerStart {
  initialElapsedMs: number;
  // null: the assessment has neither a duration nor a close date, so nothing ends it by time.
  durationMs: number | null;
  // Wall-clock time since the attempt was last saved (or started), already counted in initialElapsedMs.
  gapMs: number;
}

// Where the clock starts: the saved elapsed time (0 when it already reaches the duration), plus the time
// the window was away since the last save; the duration ends no later than the close date.
export function timerStart(stored: Json | null, details: Json, now: number): TimerStart {
  const fullMs = Math.max(0, numberOf(details.assessment_duration) ?? 0) * 1_000;
  const saved = numberOf(stored?.elapsed_time) ?? numberOf(details.elapsed_time) ?? 0;
  const base = saved > 0 && (fullMs === 0 || saved < fullMs) ? saved : 0;
  const since = timeOf(stored?.lastSyncTime) ?? timeOf(stored?.started_at) ?? timeOf(details.started_at);
  const gapMs = since !== null && now - since > 0 ? now - since : 0;
  const initialElapsedMs = base + gapMs;
  const closeMs = timeOf(details.close_date);
  const untilClose = closeMs === null ? null : initialElapsedMs + Math.max(0, closeMs - now);
  let durationMs: number | null = fullMs > 0 ? fullMs : null;
  if (untilClose !== null) durationMs = durationMs === null ? untilClose : Math.min(durationMs, untilClose);
  return { initialElapsedMs, durationMs, gapMs };
}

// Time left: the duration minus the elapsed time, no later than the close date, never below 0.
export function remainingMs(durationMs: number | null, elapsedMs: number, closeMs: number | null, now: number): number | null {
  let left = durationMs === null ? null : durationMs - elapsedMs;
  if (closeMs !== null) left = left === null ? closeMs - now : Math.min(left, closeMs - now);
  return left === null ? null : Math.max(0, left);
}

export function persistDelay(sinceStartMs: number): number {
  return sinceStartMs < PERSIST_EARLY_FOR_MS ? PERSIST_EARLY_MS : PERSIST_LATER_MS;
}

// "1:02:03" or "02:03"; seconds are rounded up so that "00:00" is shown only when time is up.
export function clockText(ms: number): string {
  const total = Math.ceil(Math.max(0, ms) / 1_000);
  const hours = Math.floor(total / 3_600);
  const minutes = Math.floor((total % 3_600) / 60);
  const seconds = total % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds)}` : `${two(minutes)}:${two(seconds)}`;
}

export interface TimerCore {
  getTimerRemainingMs(attemptId: string): Promise<Json>;
  startTimer(attemptId: string, initialElapsedMs: number, durationMs: number): Promise<void>;
  getAttempt(attemptId: string): Promise<Json | null>;
  saveAttempt(attempt: Json): Promise<void>;
}

export interface TimerView {
  ready: boolean;
  elapsedMs: number;
  remainingMs: number | null;
  warning: boolean;
}

export const WAITING_TIMER: TimerView = { ready: false, elapsedMs: 0, remainingMs: null, warning: false };

export interface ExamTimerOptions {
  attemptId: string;
  details: Json;
  core: TimerCore;
  clock: Clock;
  onChange: (view: TimerView) => void;
  onExpire: () => void;
}

export class ExamTimer {
  private readonly timers: Timers;
  private stopped = false;
  private expired = false;
  private durationMs: number | null = null;
  private readonly closeMs: number | null;
  // The last elapsed time the core answered, and when.
  private anchor = { elapsedMs: 0, at: 0 };
  private shownMs = 0;

  constructor(private readonly options: ExamTimerOptions) {
    this.timers = new Timers(options.clock);
    this.closeMs = timeOf(options.details.close_date);
  }

  async start(): Promise<void> {
    const { attemptId, core, clock } = this.options;
    const stored = await core.getAttempt(attemptId).catch(() => null);
    if (this.stopped) return;
    const now = clock.now();
    const start = timerStart(stored, this.options.details, now);
    if (start.gapMs > GAP_LOG_MS) console.info(`[AssessmentAttempt] Resuming the timer after ${start.gapMs} ms away`);
    this.durationMs = start.durationMs;
    this.anchor = { elapsedMs: start.initialElapsedMs, at: now };
    this.shownMs = start.initialElapsedMs;
    if (start.durationMs !== null) {
      try {
        this.observe(await core.getTimerRemainingMs(attemptId));
      } catch {
        // No timer in the core yet: this view starts it.
        await core.startTimer(attemptId, start.initialElapsedMs, start.durationMs).catch((reason: unknown) => {
          console.error("[AssessmentAttempt] Could not start the timer:", reason);
        });
      }
    }
    if (this.stopped) return;
    const startedAt = clock.now();
    this.publish();
    this.timers.every(TICK_MS, () => this.tick());
    this.timers.every(() => persistDelay(clock.now() - startedAt), () => this.persist());
  }

  stop(): void {
    this.stopped = true;
    this.timers.stop();
  }

  private observe(answer: Json): void {
    const elapsed = numberOf(answer.elapsed_ms);
    if (elapsed !== null) this.anchor = { elapsedMs: elapsed, at: this.options.clock.now() };
    if (answer.is_expired === true) this.expire();
  }

  private async tick(): Promise<void> {
    if (this.durationMs !== null) {
      try {
        this.observe(await this.options.core.getTimerRemainingMs(this.options.attemptId));
      } catch {
        // The local clock carries the display until the core answers again.
      }
    }
    if (this.stopped) return;
    this.publish();
  }

  private async persist(): Promise<void> {
    const { attemptId, core, clock } = this.options;
    let elapsed = this.elapsedNow();
    if (this.durationMs !== null) {
      const answer = await core.getTimerRemainingMs(attemptId).catch(() => null);
      elapsed = numberOf(answer?.elapsed_ms) ?? elapsed;
    }
    const attempt = await core.getAttempt(attemptId);
    if (!attempt || this.stopped) return;
    await core.saveAttempt({ ...attempt, elapsed_time: Math.round(elapsed), lastSyncTime: clock.now() });
  }

  // The shown elapsed time: moves on from the core's last answer and never goes back.
  private elapsedNow(): number {
    const now = this.options.clock.now();
    this.shownMs = Math.max(this.shownMs, this.anchor.elapsedMs + (now - this.anchor.at));
    return this.shownMs;
  }

  private publish(): void {
    const elapsedMs = this.elapsedNow();
    const left = remainingMs(this.durationMs, elapsedMs, this.closeMs, this.options.clock.now());
    this.options.onChange({ ready: true, elapsedMs, remainingMs: left, warning: left !== null && left < WARNING_UNDER_MS });
    if (left === 0) this.expire();
  }

  private expire(): void {
    if (this.expired || this.stopped) return;
    this.expired = true;
    this.options.onExpire();
  }
}
