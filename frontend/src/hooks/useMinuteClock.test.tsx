// @vitest-environment happy-dom
// The clocks of the idle pages: one that ticks each minute only while its view shows something the minute
// changes, and one that moves on only at the next moment its view changes.
import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { mount, unmountAll } from "../test/render";
import { useClockUntil, useMinuteClock } from "./useMinuteClock";

// The times the probe has shown: each new one is a move of its clock.
let seen = new Set<number>();
let shown = 0;

function Minute({ ticking }: { ticking: boolean }) {
  shown = useMinuteClock(ticking);
  seen.add(shown);
  return null;
}

function Until({ next }: { next: number | null }) {
  shown = useClockUntil(next);
  seen.add(shown);
  return null;
}

const pass = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-02T09:00:00Z"));
  seen = new Set();
});
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

it.each([
  { ticking: true, moves: 10 },
  { ticking: false, moves: 0 },
])("over ten minutes, a minute clock that is ticking=$ticking moves on $moves times", async ({ ticking, moves }) => {
  mount(<Minute ticking={ticking} />);
  for (let minute = 0; minute < 10; minute += 1) await pass(60_000);
  expect(seen.size - 1).toBe(moves);
  expect(vi.getTimerCount()).toBe(ticking ? 1 : 0);
});

it("moves on just after the next change and at no other time, and never with none to come", async () => {
  const at = Date.now() + 25 * 60_000;
  mount(<Until next={at} />);
  await pass(25 * 60_000 - 1);
  expect(seen.size - 1).toBe(0);
  await pass(60 * 60_000);
  expect(seen.size - 1).toBe(1);
  expect(shown).toBeGreaterThan(at);

  unmountAll();
  mount(<Until next={null} />);
  expect(vi.getTimerCount()).toBe(0);
});
