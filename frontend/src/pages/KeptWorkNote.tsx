// What the dashboard says after a sign-in of files this computer still keeps aside (and when they come back) or
// has lost for good, in the words of the sign-out dialog. The region is there from the start and polite (busy
// while the list is read), so that a screen reader reads the lines once when they arrive and nothing when there
// is nothing to say.
import * as core from "../services/core";
import { useLoad } from "../hooks/useLoad";
import { keptWorkLines } from "../ui/keptWork";

export function KeptWorkNote() {
  const load = useLoad(core.listUnsentWork, []);
  // A list that could not be read says nothing here: the sign-out dialog reads it again before it matters.
  const lines = load.data ? keptWorkLines(load.data) : [];
  return (
    <div className="kept-note" role="status" aria-busy={load.loading}>
      {lines.map(({ key, line }) => (
        <p key={`${key} ${line}`} className="small">
          {line}
        </p>
      ))}
    </div>
  );
}
