import { describe, expect, it } from "vitest";
import { createAnswerQueue, type AnswerValue } from "./answerQueue";
import { isAnswered } from "./answered";

const text = (answerText: string): AnswerValue => ({ answerText, answerUrl: null, metadata: null });

// A write the test settles by hand, in the order it chooses.
function manualWrites() {
  const calls: { questionId: string; text: string; resolve: () => void; reject: (reason: Error) => void }[] = [];
  const write = (questionId: string, value: AnswerValue) =>
    new Promise<void>((resolve, reject) => calls.push({ questionId, text: value.answerText, resolve, reject }));
  const settle = async (at: number, ok = true) => {
    if (ok) calls[at].resolve();
    else calls[at].reject(new Error("disk full"));
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  const written = () => calls.map((call) => `${call.questionId}=${call.text}`);
  return { calls, write, settle, written };
}

describe("the answer queue", () => {
  it("writes each question in order, one write at a time, and only the latest of the edits made meanwhile", async () => {
    const w = manualWrites();
    const queue = createAnswerQueue(w.write);
    queue.edit("q1", text("a"));
    queue.edit("q2", text("x"));
    queue.edit("q1", text("ab"));
    queue.edit("q1", text("abc"));
    // One write per question in flight; the edits behind q1's first write wait.
    expect(w.written()).toEqual(["q1=a", "q2=x"]);
    expect(queue.state("q1")).toBe("saving");
    await w.settle(0);
    expect(w.written()).toEqual(["q1=a", "q2=x", "q1=abc"]);
    await w.settle(1);
    await w.settle(2);
    expect(w.written()).toHaveLength(3);
    expect([queue.state("q1"), queue.state("q2"), queue.state("q3")]).toEqual(["saved", "saved", "idle"]);
  });

  it("marks a failed write and writes again only with the next edit", async () => {
    const w = manualWrites();
    const queue = createAnswerQueue(w.write);
    queue.edit("q1", text("first"));
    await w.settle(0, false);
    expect(queue.state("q1")).toBe("failed");
    expect(w.calls).toHaveLength(1);
    queue.edit("q1", text("second"));
    expect(w.written()).toEqual(["q1=first", "q1=second"]);
    await w.settle(1);
    expect(queue.state("q1")).toBe("saved");
  });

  it("does not mark a question failed when a newer edit was already waiting behind the failed write", async () => {
    const w = manualWrites();
    const queue = createAnswerQueue(w.write);
    queue.edit("q1", text("a"));
    queue.edit("q1", text("ab"));
    await w.settle(0, false);
    expect(w.written()).toEqual(["q1=a", "q1=ab"]);
    await w.settle(1);
    expect(queue.state("q1")).toBe("saved");
  });

  it("counts a write that throws before it returns a promise as failed", async () => {
    const queue = createAnswerQueue(() => {
      throw new Error("bridge gone");
    });
    queue.edit("q1", text("a"));
    await queue.flushAll();
    expect(queue.state("q1")).toBe("failed");
  });

  it("lets a flush (and so a move to another question) finish only after every queued write, including those waiting", async () => {
    const w = manualWrites();
    const queue = createAnswerQueue(w.write);
    queue.edit("q1", text("a"));
    queue.edit("q1", text("ab"));
    queue.edit("q2", text("x"));
    let flushed = false;
    const flush = queue.flushAll().then(() => (flushed = true));
    await w.settle(0);
    await w.settle(1);
    // "ab" was waiting behind "a" and is in flight now.
    expect(w.written()).toEqual(["q1=a", "q2=x", "q1=ab"]);
    expect(flushed).toBe(false);
    await w.settle(2);
    await flush;
    expect(flushed).toBe(true);
  });

  it("tries a failed value once more on flush and then resolves whatever the outcome", async () => {
    let failures = 0;
    const written: string[] = [];
    const queue = createAnswerQueue(async (_questionId, value) => {
      written.push(value.answerText);
      failures += 1;
      throw new Error("still failing");
    });
    queue.edit("q1", text("kept"));
    await queue.flushAll();
    expect(written).toEqual(["kept", "kept"]);
    expect(failures).toBe(2);
    expect(queue.state("q1")).toBe("failed");
  });

  it("forgets waiting writes on drop but lets the write in flight finish", async () => {
    const w = manualWrites();
    const queue = createAnswerQueue(w.write);
    queue.edit("q1", text("a"));
    queue.edit("q1", text("ab"));
    queue.drop();
    await w.settle(0);
    await queue.flushAll();
    expect(w.written()).toEqual(["q1=a"]);
  });
});

describe("an answer counts as answered", () => {
  it.each([
    ["", false],
    ["   \n\t", false],
    ["[]", false],
    ['[""]', false],
    ['["", "  "]', false],
    ['["a"]', true],
    ['["", "b"]', true],
    ["text", true],
    ["[not json", true],
    ["0", true],
  ])("%j → %s", (answer, expected) => {
    expect(isAnswered(answer)).toBe(expected);
  });
});
