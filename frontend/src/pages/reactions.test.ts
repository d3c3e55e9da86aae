// The reaction rules: one read for a view's items, the body that sets or takes back a reaction, and the
// view's list after the service answered for one item.
import { describe, expect, it } from "vitest";
import { isCacheFirst } from "../services/cache";
import { buttonsOf, reactionBody, reactionsRead, withItemAnswer, type ReactionEntry } from "./reactions";

const entry = (item_type: string, item_id: string, emoji: string, count: number, reacted = false): ReactionEntry => ({
  item_type,
  item_id,
  emoji,
  count,
  reacted,
});

describe("reactions", () => {
  it("reads every item of a view at once, network-first", () => {
    const read = reactionsRead([
      { kind: "announcement", id: "ann 1" },
      { kind: "announcement_comment", id: "acm_2" },
    ]);
    expect(read.key).toBe("inbox_reactions:announcement:ann 1,announcement_comment:acm_2");
    expect(new URL(read.url).pathname).toBe("/api/inbox/reactions");
    expect(new URL(read.url).searchParams.get("items")).toBe("announcement:ann 1,announcement_comment:acm_2");
    expect(isCacheFirst(read.key)).toBe(false);
  });

  it.each([
    [false, true],
    [true, false],
  ])("a press on a reaction the student has chosen (%s) sends reacted %s", (chosen, sent) => {
    expect(reactionBody({ kind: "message", id: "msg_1" }, "👍", chosen)).toEqual({ item_type: "message", item_id: "msg_1", emoji: "👍", reacted: sent });
  });

  it("shows every reaction under an item with the counts of that item only", () => {
    const entries = [entry("message", "msg_1", "🎉", 3, true), entry("message", "msg_2", "👍", 5), entry("announcement", "msg_1", "👍", 7)];
    expect(buttonsOf(entries, { kind: "message", id: "msg_1" }).map((b) => [b.emoji, b.count, b.reacted])).toEqual([
      ["👍", 0, false],
      ["❤️", 0, false],
      ["🎉", 3, true],
      ["👏", 0, false],
    ]);
  });

  it("replaces one item's reactions with the service's answer and keeps the others", () => {
    const before = [entry("message", "msg_1", "👍", 1, true), entry("message", "msg_1", "🎉", 2), entry("message", "msg_2", "👍", 4)];
    // Taking back the last 👍 on msg_1: the service no longer lists it.
    const after = withItemAnswer(before, { kind: "message", id: "msg_1" }, [entry("message", "msg_1", "🎉", 2)]);
    expect(after).toEqual([entry("message", "msg_2", "👍", 4), entry("message", "msg_1", "🎉", 2)]);
  });
});
