import { describe, expect, it, vi } from "vitest";
import { SIGN_IN_ENDED } from "../bridge";
import { FakeShell } from "../test/fakeShell";
import { cachedFetch, isCacheFirst, networkFirstFetch, OFFLINE_MISS_MESSAGE, readThroughCache, StaleMarks, type CacheCore } from "./cache";
import { clearSession, getSession, storeSession } from "./core";
import { cacheCore } from "./runtime";

function coreWith(entry: string | null, online: boolean | "fails") {
  const saved: [string, string][] = [];
  const core: CacheCore = {
    getCachedData: async () => entry,
    saveCachedData: async (key, value) => void saved.push([key, value]),
    isOnline: async () => {
      if (online === "fails") throw new Error("not implemented: get_network_state");
      return online;
    },
    signInNow: () => ({ session: 1 }),
  };
  return { core, saved };
}

const CACHED = JSON.stringify({ from: "cache" });
const fresh = () => vi.fn(async () => ({ from: "service" }));
const failing = () => vi.fn(() => Promise.reject(new Error("HTTP 503")));
// What the web view's fetch does when nothing answers: a TypeError, or the timeout's abort.
const unreachable = () => vi.fn(() => Promise.reject(new TypeError("Load failed")));
const timedOut = () => vi.fn(() => Promise.reject(new DOMException("The operation was aborted.", "AbortError")));

describe("cache-first and network-first reads", () => {
  const table: [string, typeof cachedFetch, string | null, boolean | "fails", () => ReturnType<typeof vi.fn>, unknown, boolean][] = [
    // name, read, cache entry, online, fetcher, result (or error text), fetched
    ["cache-first online with an entry answers the cache", cachedFetch, CACHED, true, fresh, { from: "cache" }, false],
    ["cache-first offline with an entry answers the cache", cachedFetch, CACHED, false, fresh, { from: "cache" }, false],
    ["cache-first online without an entry fetches", cachedFetch, null, true, fresh, { from: "service" }, true],
    ["cache-first offline without an entry is the offline miss", cachedFetch, null, false, fresh, OFFLINE_MISS_MESSAGE, false],
    ["a failing network question counts as online", cachedFetch, null, "fails", fresh, { from: "service" }, true],
    ["network-first online fetches over the cache", networkFirstFetch, CACHED, true, fresh, { from: "service" }, true],
    ["network-first online falls back to the cache when the fetch fails", networkFirstFetch, CACHED, true, failing, { from: "cache" }, true],
    ["network-first online without an entry lets the failure stand", networkFirstFetch, null, true, failing, "HTTP 503", true],
    ["network-first whose request reaches nothing is the offline miss", networkFirstFetch, null, true, unreachable, OFFLINE_MISS_MESSAGE, true],
    ["network-first whose request times out is the offline miss", networkFirstFetch, null, true, timedOut, OFFLINE_MISS_MESSAGE, true],
    ["network-first whose request reaches nothing answers the cache", networkFirstFetch, CACHED, true, unreachable, { from: "cache" }, true],
    ["cache-first whose request reaches nothing is the offline miss", cachedFetch, null, true, unreachable, OFFLINE_MISS_MESSAGE, true],
    ["network-first offline answers the cache", networkFirstFetch, CACHED, false, fresh, { from: "cache" }, false],
    ["network-first offline without an entry is the offline miss", networkFirstFetch, null, false, fresh, OFFLINE_MISS_MESSAGE, false],
  ];
  it.each(table)("%s", async (_name, read, entry, online, makeFetcher, expected, fetched) => {
    const { core, saved } = coreWith(entry, online);
    const fetcher = makeFetcher();
    const outcome = await read(core, "grades", fetcher as () => Promise<unknown>).catch((e: Error) => e.message);
    expect(outcome).toEqual(expected);
    expect(fetcher).toHaveBeenCalledTimes(fetched ? 1 : 0);
    const wroteFresh = fetched && JSON.stringify(expected) === JSON.stringify({ from: "service" });
    expect(saved).toEqual(wroteFresh ? [["grades", JSON.stringify({ from: "service" })]] : []);
  });

  it("reads each key in its own mode", () => {
    expect(["courses", "course:BIO101", "course_stats:v2:BIO101", "student_profile", "my_institution"].every(isCacheFirst)).toBe(true);
    expect(["grades", "course_overview_stats", "course_assessments:BIO101", "recent_materials:v1", "inbox_unread"].some(isCacheFirst)).toBe(false);
  });
});

// Through the bridge to a shell as strict as the core, which refuses a call of an ended sign-in.
describe("a read whose student signs out before its reply comes", () => {
  function signedInShell() {
    const kept: unknown[] = [];
    const shell = new FakeShell()
      .install()
      .answer("get_session", null)
      .answer("store_session", null)
      .answer("clear_session", null)
      .answer("get_network_state", { is_online: true, quality: "online" })
      .answer("get_cached_data", null)
      .answer("save_cached_data", (args) => void kept.push(args));
    return { shell, kept };
  }

  // A service read that answers when the test lets it.
  function heldRead() {
    let answer: ((value: unknown) => void) | undefined;
    const fetcher = vi.fn(() => new Promise<unknown>((resolve) => (answer = resolve)));
    return { fetcher, answer: (value: unknown) => answer!(value) };
  }

  it.each(["student_profile", "grades"])(
    "%s: the reply is saved under the sign-in the read began in, refused, and neither kept nor answered",
    async (key) => {
      const { shell, kept } = signedInShell();
      const error = vi.spyOn(console, "error").mockImplementation(() => {});
      await getSession();
      const began = shell.session;
      const held = heldRead();
      const read = readThroughCache(cacheCore, key, held.fetcher);
      await vi.waitFor(() => expect(held.fetcher).toHaveBeenCalled());

      await clearSession();
      await storeSession('{"user":{"id":"usr_b"}}');
      held.answer({ student_number: "A-0142" });
      await expect(read).rejects.toThrow(SIGN_IN_ENDED);
      expect(shell.refused.map((call) => [call.cmd, call.session])).toEqual([["save_cached_data", began]]);
      expect(kept).toEqual([]);
      expect(error).not.toHaveBeenCalled();

      // A read of the new sign-in goes under it, and its reply is kept.
      await readThroughCache(cacheCore, key, async () => ({ student_number: "B-0177" }));
      expect(kept).toEqual([{ cacheKey: key, data: '{"student_number":"B-0177"}' }]);
      expect(shell.posted.at(-1)).toMatchObject({ cmd: "save_cached_data", session: shell.session });
      expect(shell.session).toBe(began + 2);
      error.mockRestore();
    },
  );

  it("a network-first read gives no kept entry in place of the refused reply", async () => {
    const { shell } = signedInShell();
    shell.answer("get_cached_data", JSON.stringify({ from: "cache" }));
    await getSession();
    const held = heldRead();
    const read = networkFirstFetch(cacheCore, "grades", held.fetcher);
    await vi.waitFor(() => expect(held.fetcher).toHaveBeenCalled());
    await clearSession();
    held.answer({ from: "service" });
    await expect(read).rejects.toThrow(SIGN_IN_ENDED);
  });
});

it("moves the stale mark only of the keys a group covers", () => {
  const marks = new StaleMarks();
  const changed = vi.fn();
  marks.onChange(changed);
  marks.mark(["grade", "course_assessment"]);
  expect(marks.of("grades")).toBe(1);
  expect(marks.of("course_assessments:BIO101")).toBe(1);
  expect(marks.of("student_profile")).toBe(0);
  marks.mark(["grade"]);
  expect(marks.of("grade_stats:v1")).toBe(2);
  expect(changed).toHaveBeenCalledTimes(2);
});
