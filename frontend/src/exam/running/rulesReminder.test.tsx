// @vitest-environment happy-dom
// The rules come up 5 s after the exam opens and again the set interval after each dismissal, driven by an
// injected clock.
import { act } from "react";
import { afterEach, expect, it } from "vitest";
import { mount, unmountAll } from "../../test/render";
import type { Clock, TimerHandle } from "./clock";
import { useRulesReminder, type RulesClosed } from "./rulesReminder";

// A clock that moves only when the test says so.
class ManualClock implements Clock {
  private time = 0;
  private nextId = 1;
  private readonly due = new Map<number, { at: number; run: () => void }>();

  now() {
    return this.time;
  }
  setTimeout(run: () => void, ms: number): TimerHandle {
    const id = this.nextId++;
    this.due.set(id, { at: this.time + ms, run });
    return id as unknown as TimerHandle;
  }
  clearTimeout(handle: TimerHandle) {
    this.due.delete(handle as unknown as number);
  }
  advance(ms: number) {
    const until = this.time + ms;
    for (;;) {
      const next = [...this.due.entries()].filter(([, timer]) => timer.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
      if (!next) break;
      this.due.delete(next[0]);
      this.time = next[1].at;
      act(() => next[1].run());
    }
    this.time = until;
  }
}

let dismiss: () => void = () => undefined;

function Probe({ rules, every, clock, closed }: { rules: string; every: unknown; clock: Clock; closed?: RulesClosed }) {
  const reminder = useRulesReminder(rules, every, clock, closed);
  dismiss = reminder.dismiss;
  return <p>{reminder.visible ? "rules shown" : "rules hidden"}</p>;
}

afterEach(() => unmountAll());

it.each([
  [120, 120_000],
  [null, 900_000],
])("shows the rules after 5 s, then %s s after each dismissal", (every, everyMs) => {
  const clock = new ManualClock();
  const page = mount(<Probe rules="No notes." every={every} clock={clock} />);
  clock.advance(4_999);
  expect(page.text()).toBe("rules hidden");
  clock.advance(1);
  expect(page.text()).toBe("rules shown");
  act(() => dismiss());
  expect(page.text()).toBe("rules hidden");
  clock.advance(everyMs - 1);
  expect(page.text()).toBe("rules hidden");
  clock.advance(1);
  expect(page.text()).toBe("rules shown");
});

it("never shows an empty rules text", () => {
  const clock = new ManualClock();
  const page = mount(<Probe rules="  " every={60} clock={clock} />);
  clock.advance(3_600_000);
  expect(page.text()).toBe("rules hidden");
});

it("after a reload brings the rules back when the wait since their last closing is over, not 5 s after opening", () => {
  const clock = new ManualClock();
  let closedAt: number | null = null;
  const closed: RulesClosed = { closedAt: () => closedAt, close: (at) => void (closedAt = at) };
  let page = mount(<Probe rules="No notes." every={120} clock={clock} closed={closed} />);
  clock.advance(5_000);
  act(() => dismiss());
  expect(closedAt).toBe(5_000);

  // The page is loaded again 30 s later: the rules are due 120 s after they were closed.
  clock.advance(30_000);
  page.unmount();
  page = mount(<Probe rules="No notes." every={120} clock={clock} closed={closed} />);
  clock.advance(89_999);
  expect(page.text()).toBe("rules hidden");
  clock.advance(1);
  expect(page.text()).toBe("rules shown");
});
