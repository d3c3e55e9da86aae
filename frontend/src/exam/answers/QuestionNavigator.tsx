// The numbered list of questions: where the student is, which are answered, flagged or not saved. Each
// number says all of that to a screen reader too.
import type { SaveState } from "./answerQueue";

export interface NavigatorEntry {
  id: string;
  answered: boolean;
  flagged: boolean;
  save: SaveState;
}

export function describeEntry(number: number, entry: NavigatorEntry): string {
  const parts = [`Question ${number}`, entry.answered ? "answered" : "not answered"];
  if (entry.flagged) parts.push("flagged");
  if (entry.save === "failed") parts.push("not saved");
  return parts.join(", ");
}

export function QuestionNavigator({ entries, current, onGo }: { entries: NavigatorEntry[]; current: number; onGo: (index: number) => void }) {
  return (
    <nav className="question-nav" aria-label="Question list">
      <ol>
        {entries.map((entry, index) => {
          const classes = ["question-nav-item", entry.answered && "answered", entry.flagged && "flagged", entry.save === "failed" && "failed"];
          return (
            <li key={entry.id}>
              <button
                type="button"
                className={classes.filter(Boolean).join(" ")}
                aria-current={index === current ? "step" : undefined}
                aria-label={describeEntry(index + 1, entry)}
                onClick={() => onGo(index)}
              >
                {index + 1}
                {entry.flagged && <span className="nav-mark flag" aria-hidden="true" />}
                {entry.save === "failed" && <span className="nav-mark failed" aria-hidden="true">!</span>}
              </button>
            </li>
          );
        })}
      </ol>
      <p className="question-nav-legend small muted" aria-hidden="true">
        <span><span className="legend-swatch answered" /> answered</span>
        <span><span className="legend-swatch flagged" /> flagged</span>
        <span><span className="legend-swatch failed" /> not saved</span>
      </p>
    </nav>
  );
}
