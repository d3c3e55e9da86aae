// What the student writes in the inbox: comments, replies and first messages.
import { useId, useState, type ReactNode } from "react";
import { serviceMessage, useAction } from "../../hooks/useAction";
import { useFieldText } from "../../hooks/useFieldText";
import { Button, Notice } from "../../ui/controls";
import { UploadFailedError } from "../messageSend";

function describeSendFailure(reason: unknown): string {
  return reason instanceof UploadFailedError ? reason.message : serviceMessage(reason);
}

// A text box and its send button, with files to attach when the view takes them. What was typed and
// chosen is kept until the service has it.
export function Composer({ label, action, initial = "", withFiles = false, canSend = true, onSend, children }: {
  label: string;
  action: string;
  initial?: string;
  withFiles?: boolean;
  // False while a field of the form still lacks its value.
  canSend?: boolean;
  onSend: (text: string, files: File[]) => Promise<void>;
  // Fields of the form shown before the text box.
  children?: ReactNode;
}) {
  const { text, clear, field } = useFieldText(initial);
  const [files, setFiles] = useState<File[]>([]);
  const [picker, setPicker] = useState(0);
  const { busy, error, submit } = useAction(describeSendFailure);
  // Of this form alone: a page can hold two composers of the same words (a reply and a first message).
  const id = useId();
  return (
    <form
      className="stack"
      onSubmit={submit(async () => {
        await onSend(text.trim(), files);
        clear();
        setFiles([]);
        setPicker((n) => n + 1);
      })}
    >
      {children}
      <div className="field">
        <label htmlFor={id}>{label}</label>
        <textarea {...field} id={id} name="text" rows={3} />
      </div>
      {withFiles && (
        <div className="field">
          <label htmlFor={`${id}-files`}>Attach files</label>
          <input key={picker} id={`${id}-files`} name="files" type="file" multiple onChange={(event) => setFiles([...(event.target.files ?? [])])} />
        </div>
      )}
      {error && <Notice tone="error">{error}</Notice>}
      <div className="row">
        <Button type="submit" variant="primary" disabled={busy || !text.trim() || !canSend}>
          {busy ? "Sending…" : action}
        </Button>
      </div>
    </form>
  );
}
