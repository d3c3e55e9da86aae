import { describe, expect, it } from "vitest";
import { createFlagToggler } from "./flags";
import { createFreshReads } from "./freshReads";

function flagged() {
  const shown = new Set<string>();
  const history: string[] = [];
  const flip = (questionId: string) => {
    if (!shown.delete(questionId)) shown.add(questionId);
    history.push([...shown].sort().join(",") || "-");
  };
  return { shown, history, flip };
}

describe("flag toggles", () => {
  it("show at once, before the core answers, and stay when it accepts", async () => {
    const view = flagged();
    let accept!: () => void;
    const toggle = createFlagToggler(view.flip, () => new Promise<void>((resolve) => (accept = resolve))).toggle("q1");
    expect(view.shown.has("q1")).toBe(true);
    accept();
    await toggle;
    expect(view.history).toEqual(["q1"]);
  });

  it("turn back when the core refuses, and say which question", async () => {
    const view = flagged();
    const refused: string[] = [];
    await createFlagToggler(view.flip, () => Promise.reject(new Error("locked")), (questionId) => refused.push(questionId)).toggle("q2");
    expect(view.history).toEqual(["q2", "-"]);
    expect(refused).toEqual(["q2"]);
  });

  it("end where the core is when one of two quick toggles of a question fails", async () => {
    // Flag (refused) then unflag (accepted) while the first is still on its way: the core flipped once.
    const view = flagged();
    const answers: { resolve: () => void; reject: (e: Error) => void }[] = [];
    const toggler = createFlagToggler(view.flip, () => new Promise<void>((resolve, reject) => answers.push({ resolve, reject })));
    const first = toggler.toggle("q1");
    const second = toggler.toggle("q1");
    answers[1].resolve();
    answers[0].reject(new Error("busy"));
    await Promise.all([first, second]);
    expect(view.shown.has("q1")).toBe(true);
  });
});

describe("the kept reads of answers and flags", () => {
  it("reuse a read for 30 s with the edits made since, read again after, and never keep a failed read", async () => {
    let clock = 0;
    let reads = 0;
    let fail = false;
    const kept = createFreshReads<string[]>(
      async () => {
        reads += 1;
        if (fail) throw new Error("db locked");
        return [`read ${reads}`];
      },
      () => clock,
    );
    expect(await kept.get("attempt")).toEqual(["read 1"]);
    kept.update("attempt", (values) => [...values, "typed"]);
    clock = 29_999;
    expect(await kept.get("attempt")).toEqual(["read 1", "typed"]);
    clock = 30_000;
    fail = true;
    await expect(kept.get("attempt")).rejects.toThrow("db locked");
    fail = false;
    expect(await kept.get("attempt")).toEqual(["read 3"]);
    expect(reads).toBe(3);
  });
});
