// The reading record's rules: completion at 90 %, a day at most per open period, the last 50 events.
import { describe, expect, it } from "vitest";
import {
  closed,
  downloaded,
  emptyProgress,
  opened,
  openPeriods,
  progressLabel,
  readTo,
  timeSpentText,
  withActivity,
  type MaterialActivity,
} from "./MaterialProgress";

const T0 = Date.parse("2026-03-01T09:00:00.000Z");
const at = (seconds: number) => T0 + seconds * 1000;

describe("progress and completion", () => {
  // Positions read one after the other, and the record after the last.
  const cases: [string, number[], number, boolean][] = [
    ["a quarter read", [0.25], 25, false],
    ["just under the mark", [0.894], 89, false],
    ["rounds up onto the mark", [0.895], 90, true],
    ["exactly 90", [0.9], 90, true],
    ["the last page", [1], 100, true],
    ["going back keeps the furthest point", [0.8, 0.3], 80, false],
    ["completion stays after going back", [0.95, 0.1], 95, true],
    ["past the end counts as the end", [1.7], 100, true],
    ["a broken position counts as the start", [Number.NaN], 0, false],
  ];
  it.each(cases)("%s", (_name, ratios, percent, completed) => {
    let record = emptyProgress("mat_1");
    ratios.forEach((ratio, n) => (record = readTo(record, ratio, at(n))));
    expect(record.progressPercent).toBe(percent);
    expect(record.completedAt !== null).toBe(completed);
    const last = Math.min(1, Math.max(0, Number.isFinite(ratios.at(-1)!) ? ratios.at(-1)! : 0));
    expect(record.lastPosition).toEqual({ ratio: last });
    expect(progressLabel(record)).toEqual(
      completed ? { text: "Completed", completed: true } : { text: percent > 0 ? `${percent}% read` : "Not started", completed: false },
    );
  });

  it("keeps the moment the material was first completed", () => {
    let record = readTo(emptyProgress("mat_1"), 0.92, at(10));
    record = readTo(record, 1, at(500));
    expect(record.completedAt).toBe(new Date(at(10)).toISOString());
    expect(record.updatedAt).toBe(new Date(at(500)).toISOString());
  });
});

describe("time spent reading", () => {
  const cases: [string, number, number][] = [
    ["a short read", 95.9, 95],
    ["exactly a day", 86_400, 86_400],
    ["left open for three days counts a day", 3 * 86_400, 86_400],
    ["a clock that went back adds nothing", -40, 0],
  ];
  it.each(cases)("%s", (_name, seconds, added) => {
    const before = { ...emptyProgress("mat_1"), totalOpenSeconds: 120 };
    expect(closed(before, T0, T0 + seconds * 1000).totalOpenSeconds).toBe(120 + added);
  });

  it("caps each period on its own, not the total", () => {
    let record = closed(emptyProgress("mat_1"), at(0), at(2 * 86_400));
    record = closed(record, at(0), at(3600));
    expect(record.totalOpenSeconds).toBe(86_400 + 3600);
  });

  it("ends a period once on every signal of leaving, and starts another when shown again", () => {
    const periods = openPeriods(at(0));
    // The window hides (visibility, then the page's own hide signal): 30 s once.
    let record = periods.end(emptyProgress("mat_1"), at(30))!;
    expect(record.totalOpenSeconds).toBe(30);
    expect(periods.end(record, at(45))).toBeNull();
    // Hidden for an hour, shown again: only the time on screen counts.
    periods.resume(at(3_630));
    periods.resume(at(3_700)); // a second "shown" signal does not move the start
    record = periods.end(record, at(3_640))!;
    expect(record.totalOpenSeconds).toBe(40);
    // Left on screen for two days: one day at most.
    periods.resume(at(4_000));
    expect(periods.end(record, at(4_000 + 2 * 86_400))!.totalOpenSeconds).toBe(40 + 86_400);
  });

  it("counts openings and marks the opening and download moments", () => {
    let record = opened(opened(emptyProgress("mat_1"), at(0)), at(60));
    record = downloaded(record, at(90));
    expect(record).toMatchObject({
      openCount: 2,
      lastOpenedAt: new Date(at(60)).toISOString(),
      lastDownloadedAt: new Date(at(90)).toISOString(),
      progressPercent: 0,
      completedAt: null,
    });
  });
});

// The reading record's "Time spent" never contradicts its "Opened: Not yet".
it.each([
  [0, 0, "Not yet"],
  [0, 95, "Not yet"],
  [1, 0, "Under a minute"],
  [1, 59, "Under a minute"],
  [2, 90, "2 min"],
  [3, 3_600 + 25 * 60, "1 h 25 min"],
])("opened %i times for %i s reads %s", (openCount, totalOpenSeconds, text) => {
  expect(timeSpentText({ openCount, totalOpenSeconds })).toBe(text);
});

describe("the activity list", () => {
  const event = (n: number): MaterialActivity => ({ type: "page", at: new Date(at(n)).toISOString(), detail: { page: n } });
  const build = (count: number) => Array.from({ length: count }, (_, n) => n).reduce<MaterialActivity[]>((list, n) => withActivity(list, event(n)), []);

  it.each([
    [1, 0],
    [49, 0],
    [50, 0],
    [51, 1],
    [120, 70],
  ])("after %i events it keeps the last 50 (from event %i)", (count, first) => {
    const list = build(count);
    expect(list).toHaveLength(Math.min(count, 50));
    expect(list[0]).toEqual(event(first));
    expect(list.at(-1)).toEqual(event(count - 1));
  });
});
