// What a sign-in shows while the core brings back the unsent work this student left on the computer at
// their sign-out: the share brought back so far, from the first word of it until all of it is back.
import { useId, useState } from "react";
import { useKeptWorkProgress } from "../hooks/useKeptWorkProgress";

export function ReturningWork() {
  const [share, setShare] = useState<number | null>(null);
  useKeptWorkProgress("returning", (returned) => setShare(returned < 1 ? returned : null));
  const labelId = useId();
  if (share === null) return null;
  const percent = Math.round(share * 100);
  // The words are said once; the bar carries the share, so that a screen reader is not read every step.
  return (
    <div className="share-progress">
      <p id={labelId} role="status">
        Bringing back your unsent work…
      </p>
      <div className="share-progress-bar">
        <progress aria-labelledby={labelId} max={100} value={percent} />
        <span aria-hidden="true">{percent}%</span>
      </div>
    </div>
  );
}
