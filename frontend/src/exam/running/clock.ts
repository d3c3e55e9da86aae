// The time source of the exam's rhythms. Every timer of the exam view takes one, so that tests drive the
// wall clock and the waits together.
export type TimerHandle = ReturnType<typeof setTimeout>;

export interface Clock {
  now(): number;
  setTimeout(run: () => void, ms: number): TimerHandle;
  clearTimeout(handle: TimerHandle): void;
}

// Looked up at each call, so that a test's fake timers apply to the production clock as well.
export const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle),
};

// The pending timeouts of one view: `stop` cancels them all and no later one is set.
export class Timers {
  private readonly pending = new Set<TimerHandle>();
  private stopped = false;

  constructor(private readonly clock: Clock) {}

  after(ms: number, run: () => void): void {
    if (this.stopped) return;
    const handle = this.clock.setTimeout(() => {
      this.pending.delete(handle);
      if (!this.stopped) run();
    }, ms);
    this.pending.add(handle);
  }

  // Runs `run` again and again; each wait (`ms`, or what it answers) starts when the previous run has settled.
  every(ms: number | (() => number), run: () => Promise<void> | void): void {
    const wait = typeof ms === "number" ? () => ms : ms;
    const tick = () =>
      this.after(wait(), () => {
        void Promise.resolve()
          .then(run)
          .catch(() => undefined)
          .finally(tick);
      });
    tick();
  }

  stop(): void {
    this.stopped = true;
    for (const handle of this.pending) this.clock.clearTimeout(handle);
    this.pending.clear();
  }
}
