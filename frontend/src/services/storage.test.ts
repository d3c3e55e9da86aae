// The exam's record per attempt in page storage: what a reload reads back, and what it makes of a record
// that is not its own shape.
import { beforeEach, expect, it } from "vitest";
import { installStorage } from "../test/storage";
import { attemptOnce, attemptRulesClosed, EXAM_RECORD_PREFIX } from "./storage";

let storage: ReturnType<typeof installStorage>;
beforeEach(() => {
  storage = installStorage();
});

it("keeps each attempt's once-only events and rules closing apart, and both parts together", () => {
  attemptOnce("att_1").mark("exam_lockdown_entered");
  attemptOnce("att_1").mark("exam_lockdown_entered");
  attemptRulesClosed("att_1").close(42_000);
  attemptOnce("att_1").mark("system_info_snapshot");
  expect(JSON.parse(storage.local.getItem(EXAM_RECORD_PREFIX + "att_1")!)).toEqual({
    once: ["exam_lockdown_entered", "system_info_snapshot"],
    rulesClosedAt: 42_000,
  });
  expect(attemptOnce("att_2").done("exam_lockdown_entered")).toBe(false);
  expect(attemptRulesClosed("att_2").closedAt()).toBeNull();
});

it.each(["not json", "null", "[]", JSON.stringify({ once: "exam_lockdown_entered", rulesClosedAt: "soon" }), JSON.stringify({ once: [7, null] })])(
  "reads a stored record %s as empty",
  (stored) => {
    storage.local.setItem(EXAM_RECORD_PREFIX + "att_1", stored);
    expect(attemptOnce("att_1").done("exam_lockdown_entered")).toBe(false);
    expect(attemptRulesClosed("att_1").closedAt()).toBeNull();
    attemptOnce("att_1").mark("system_info_snapshot");
    expect(attemptOnce("att_1").done("system_info_snapshot")).toBe(true);
  },
);
