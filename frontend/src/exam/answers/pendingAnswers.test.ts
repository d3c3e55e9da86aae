import { describe, expect, it } from "vitest";
import { createPendingJournal, readPendingAnswers, type CacheStore } from "./pendingAnswers";

const value = (answerText: string) => ({ answerText, answerUrl: null, metadata: null });

// The core's data cache as the journal sees it: each save waits until the test lets it land.
function slowCache() {
  const entries = new Map<string, string>();
  const landing: (() => void)[] = [];
  const saved: string[] = [];
  const store: CacheStore = {
    get: async (key) => entries.get(key) ?? null,
    save: (key, data) =>
      new Promise<void>((resolve) => {
        landing.push(() => {
          entries.set(key, data);
          saved.push(data);
          resolve();
        });
      }),
  };
  const landOne = async () => {
    landing.shift()?.();
    await Promise.resolve();
  };
  return { entries, store, saved, landOne, inFlight: () => landing.length };
}

const texts = (answers: Map<string, { answerText: string }>) => [...answers].map(([id, v]) => [id, v.answerText]);

describe("unsent answers kept in the core's store", () => {
  it("keeps the latest edit per question and forgets it only when that edit is the one written", async () => {
    const cache = slowCache();
    const journal = createPendingJournal("att", cache.store);
    journal.remember("q1", value("a"));
    journal.remember("q1", value("ab"));
    journal.remember("q2", value("x"));
    journal.forget("q1", value("a")); // an older write landing does not forget the newer edit
    while (cache.inFlight() > 0) await cache.landOne();
    await journal.settled();
    expect(texts(await readPendingAnswers("att", cache.store))).toEqual([["q1", "ab"], ["q2", "x"]]);
    journal.forget("q1", value("ab"));
    journal.forget("q2", value("x"));
    while (cache.inFlight() > 0) await cache.landOne();
    await journal.settled();
    expect((await readPendingAnswers("att", cache.store)).size).toBe(0);
  });

  it("writes one state at a time and lands on the latest, however many edits come while a write is in flight", async () => {
    const cache = slowCache();
    const journal = createPendingJournal("att", cache.store);
    journal.remember("q1", value("a"));
    // While the first write is in flight, three more changes: they make one more write, not three.
    journal.remember("q1", value("ab"));
    journal.remember("q1", value("abc"));
    journal.forget("q1", value("a"));
    expect(cache.inFlight()).toBe(1);
    await cache.landOne();
    await Promise.resolve();
    expect(cache.inFlight()).toBe(1);
    await cache.landOne();
    await journal.settled();
    expect(cache.saved).toEqual([JSON.stringify({ q1: value("a") }), JSON.stringify({ q1: value("abc") })]);
    expect(cache.entries.get("pending_answers:att")).toBe(JSON.stringify({ q1: value("abc") }));
  });

  it("keeps attempts apart and clears one attempt whole", async () => {
    const cache = slowCache();
    const first = createPendingJournal("att_1", cache.store);
    const second = createPendingJournal("att_2", cache.store);
    first.remember("q1", value("a"));
    second.remember("q1", value("b"));
    first.clear();
    while (cache.inFlight() > 0) await cache.landOne();
    await Promise.all([first.settled(), second.settled()]);
    expect((await readPendingAnswers("att_1", cache.store)).size).toBe(0);
    expect(texts(await readPendingAnswers("att_2", cache.store))).toEqual([["q1", "b"]]);
  });

  it("keeps going when a write is refused: the next change writes the whole journal again", async () => {
    const entries = new Map<string, string>();
    let refuse = true;
    const store: CacheStore = {
      get: async (key) => entries.get(key) ?? null,
      save: async (key, data) => {
        if (refuse) throw new Error("db_save_cache: disk I/O error");
        entries.set(key, data);
      },
    };
    const journal = createPendingJournal("att", store);
    journal.remember("q1", value("a"));
    await journal.settled();
    expect(entries.size).toBe(0);
    refuse = false;
    journal.remember("q2", value("b"));
    await journal.settled();
    expect(texts(await readPendingAnswers("att", store))).toEqual([["q1", "a"], ["q2", "b"]]);
  });

  it.each([
    ["not JSON", "{"],
    ["a list", "[1]"],
    ["a value without text", '{"q1":{"answerUrl":null}}'],
  ])("reads nothing from an entry holding %s", async (_name, stored) => {
    const store: CacheStore = { get: async () => stored, save: async () => undefined };
    expect((await readPendingAnswers("att", store)).size).toBe(0);
  });

  it("reads nothing when the core cannot answer", async () => {
    const store: CacheStore = {
      get: () => Promise.reject(new Error("poisoned lock: another task failed inside")),
      save: async () => undefined,
    };
    expect((await readPendingAnswers("att", store)).size).toBe(0);
  });
});
