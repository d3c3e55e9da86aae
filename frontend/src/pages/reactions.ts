// Reactions on announcements, their comments, messages and grade comments: one read of every item a view
// shows, the body of the student setting or taking back a reaction, and the view's list once the service
// has answered for one item.
import { APIRoutes } from "../services/apiRoutes";
import type { ServiceRead } from "./courseData";

export type ReactionKind = "announcement" | "announcement_comment" | "message" | "grade_comment";

// The reactions the service takes, in the order they are shown.
export const REACTIONS = [
  { emoji: "👍", label: "Like" },
  { emoji: "❤️", label: "Love" },
  { emoji: "🎉", label: "Celebrate" },
  { emoji: "👏", label: "Applaud" },
] as const;

export interface ItemRef {
  kind: ReactionKind;
  id: string;
}

// One reaction on one item as the service answers it.
export interface ReactionEntry {
  item_type: string;
  item_id: string;
  emoji: string;
  count: number;
  reacted: boolean;
}

// One button under an item.
export interface ReactionButton {
  emoji: string;
  label: string;
  count: number;
  reacted: boolean;
}

// One read for all the items of a view, under one data-cache key.
export function reactionsRead(items: ItemRef[]): ServiceRead {
  const query = items.map((item) => `${item.kind}:${item.id}`).join(",");
  return { key: `inbox_reactions:${query}`, url: APIRoutes.inboxReactions({ items: query }) };
}

// The body that sets the reaction when the student has not chosen it yet, and takes it back when they have.
export function reactionBody(item: ItemRef, emoji: string, reacted: boolean) {
  return { item_type: item.kind, item_id: item.id, emoji, reacted: !reacted };
}

const same = (entry: ReactionEntry, item: ItemRef) => entry.item_type === item.kind && entry.item_id === item.id;

// Every reaction under one item, with its count (0 when nobody chose it).
export function buttonsOf(entries: ReactionEntry[], item: ItemRef): ReactionButton[] {
  return REACTIONS.map(({ emoji, label }) => {
    const entry = entries.find((candidate) => same(candidate, item) && candidate.emoji === emoji);
    return { emoji, label, count: entry?.count ?? 0, reacted: entry?.reacted ?? false };
  });
}

// The view's list with one item's reactions replaced by what the service answered for it.
export function withItemAnswer(entries: ReactionEntry[], item: ItemRef, answer: ReactionEntry[]): ReactionEntry[] {
  return [...entries.filter((entry) => !same(entry, item)), ...answer];
}
