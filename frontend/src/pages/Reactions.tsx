// The reaction buttons under an item: each shows how many chose it and whether the student did, and
// pressing it sets or takes back the student's own reaction at the service.
import { useEffect, useState } from "react";
import { APIRoutes } from "../services/apiRoutes";
import { api, staleMarks } from "../services/runtime";
import { buttonsOf, reactionBody, reactionsRead, withItemAnswer, type ItemRef, type ReactionEntry } from "./reactions";
import { listOf } from "./inboxData";
import { useServiceRead } from "./serviceRead";

export interface ReactionState {
  entries: ReactionEntry[];
  toggle(item: ItemRef, emoji: string, reacted: boolean): Promise<void>;
}

// The reactions of every item a view shows, read once for all of them.
export function useReactions(items: ItemRef[]): ReactionState {
  const read = reactionsRead(items);
  const load = useServiceRead<unknown>(read);
  const [entries, setEntries] = useState<ReactionEntry[]>([]);
  useEffect(() => setEntries(listOf<ReactionEntry>(load.data, "reactions")), [load.data]);
  const toggle = async (item: ItemRef, emoji: string, reacted: boolean) => {
    const answer = await api<{ reactions?: ReactionEntry[] }>(APIRoutes.inboxReactions(), { method: "POST", body: reactionBody(item, emoji, reacted) });
    setEntries((previous) => withItemAnswer(previous, item, answer.reactions ?? []));
    staleMarks.mark(["inbox_reactions:"]);
  };
  return { entries, toggle };
}

export function Reactions({ item, state }: { item: ItemRef; state: ReactionState }) {
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const press = (emoji: string, reacted: boolean) => {
    setBusy(true);
    setFailed(false);
    state.toggle(item, emoji, reacted).then(
      () => setBusy(false),
      () => {
        setBusy(false);
        setFailed(true);
      },
    );
  };
  return (
    <div className="reactions" role="group" aria-label="Reactions">
      {buttonsOf(state.entries, item).map((button) => (
        <button
          key={button.emoji}
          type="button"
          className={`reaction${button.reacted ? " reacted" : ""}`}
          aria-pressed={button.reacted}
          data-reaction={button.emoji}
          disabled={busy}
          onClick={() => press(button.emoji, button.reacted)}
        >
          {/* Named in words: an emoji font is not on every desktop. */}
          <span>{button.label}</span>
          {button.count > 0 && <span className="reaction-count"> {button.count}</span>}
        </button>
      ))}
      {failed && <span className="small reaction-error" role="alert">Your reaction could not be saved. Please try again.</span>}
    </div>
  );
}
