// The parts of the start shared by both set-ups and the assignment page: the declaration (read once per
// view), the start behind its ticked checkbox, and the outcome of a start that did not go through.
import { useId, useState, type ReactNode } from "react";
import { useLoad } from "../../hooks/useLoad";
import { Button, Notice } from "../../ui/controls";
import { Dialog } from "../../ui/overlays";
import { RichText } from "../../ui/RichText";
import { Spinner } from "../../ui/states";
import { loadDeclaration } from "../declaration";
import "./declaration.css";
import { useStart, type StartFailure, type StartOptions } from "./useStart";

export function useDeclaration() {
  return useLoad(loadDeclaration, []);
}

export function StartFailureNotice({ failure }: { failure: StartFailure | null }) {
  if (!failure) return null;
  return (
    <Notice tone={failure.title ? "error" : "warning"} title={failure.title ?? undefined}>
      {failure.message}
    </Notice>
  );
}

export function DeclarationText({ markdown, labelledBy }: { markdown: string | undefined; labelledBy?: string }) {
  if (markdown === undefined) return <Spinner label="Loading the declaration" />;
  return (
    <div className="declaration" role="document" aria-labelledby={labelledBy} tabIndex={0}>
      <RichText markdown={markdown} />
    </div>
  );
}

// Shown before a checked set-up starts: accepting it is the start.
export function DeclarationDialog({
  markdown,
  busy,
  onAccept,
  onCancel,
}: {
  markdown: string | undefined;
  busy: boolean;
  onAccept: () => void;
  onCancel: () => void;
}) {
  const hintId = useId();
  return (
    <Dialog title="Declaration" onClose={busy ? undefined : onCancel}>
      <p id={hintId} className="small muted">
        Read the declaration. Starting the assessment confirms that you accept it.
      </p>
      <DeclarationText markdown={markdown} labelledBy={hintId} />
      <div className="row">
        <span className="spacer" />
        <Button onClick={onCancel} disabled={busy}>
          Cancel
        </Button>
        <Button variant="primary" onClick={onAccept} disabled={busy || markdown === undefined}>
          {busy ? "Starting…" : "I accept — start assessment"}
        </Button>
      </div>
    </Dialog>
  );
}

// Work without checks: the declaration to read, its checkbox to tick, then the start. `onStarted` gets the
// new attempt once it is confirmed.
export function DeclarationStart({
  intro,
  onStarted,
  ...options
}: Omit<StartOptions, "fix"> & { intro?: ReactNode; onStarted?: (attemptId: string) => void }) {
  const declaration = useDeclaration();
  const [accepted, setAccepted] = useState(false);
  const starting = useStart({ ...options, fix: null });
  async function start() {
    const outcome = await starting.start(false, declaration.data ?? "");
    if (outcome?.ok) onStarted?.(outcome.attemptId);
  }
  return (
    <>
      {intro}
      <DeclarationText markdown={declaration.data} />
      <label className="checkbox">
        <input type="checkbox" checked={accepted} onChange={(event) => setAccepted(event.target.checked)} />
        I have read the declaration and accept it.
      </label>
      <StartFailureNotice failure={starting.failure} />
      <div className="row">
        <Button variant="primary" disabled={!accepted || starting.busy || declaration.data === undefined} onClick={() => void start()}>
          {starting.busy ? "Starting…" : "Start assessment"}
        </Button>
      </div>
    </>
  );
}
