// The files of a file answer: what is attached, whether the service holds each one, and a way to add more
// or to send again what is only on this computer.
import { Badge, Button, Notice } from "../../ui/controls";
import type { AnswerValue } from "./answerQueue";
import { isUploaded } from "./fileAnswers";
import { useFileAnswer } from "./useFileAnswer";
import { sizeLabel } from "../../format/sizes";

export interface FileAnswerFieldProps {
  attemptId: string;
  assessmentId: string;
  questionId: string;
  accept: string | null;
  initial: AnswerValue | null;
  // The student's own text saved with the files, when the page has one.
  text?: string;
  save: (value: AnswerValue) => void | Promise<void>;
  keyboardLockdown: boolean;
}

export function FileAnswerField(props: FileAnswerFieldProps) {
  const answer = useFileAnswer(props);
  const busyText = answer.work === "storing" ? "Saving your files…" : answer.work === "uploading" ? "Uploading…" : null;
  return (
    <div className="file-answer stack">
      {answer.files.length === 0 ? (
        <p className="muted">No files attached yet.</p>
      ) : (
        <ul className="list file-list" aria-label="Attached files">
          {answer.files.map((file) => (
            <li key={file.hash}>
              <div className="item-main">
                <span className="item-title">{file.fileName}</span>
                <span className="small muted">{sizeLabel(file.fileSize)}</span>
              </div>
              {isUploaded(file) ? <Badge tone="success">Uploaded</Badge> : <Badge tone="warning">On this computer only</Badge>}
            </li>
          ))}
        </ul>
      )}
      {answer.notStored.length > 0 && (
        <Notice tone="error" title="Some files could not be saved">
          {answer.notStored.join(", ")} could not be saved on this computer. Please pick them again.
        </Notice>
      )}
      {answer.pending > 0 && answer.work === null && (
        <Notice tone="warning" title="Not uploaded yet">
          {answer.pending === 1 ? "One file is" : `${answer.pending} files are`} kept safely on this computer but not uploaded yet. You can try the upload again.
        </Notice>
      )}
      <div className="row">
        <input ref={answer.inputRef} type="file" multiple hidden accept={props.accept ?? undefined} onChange={answer.onPicked} aria-label="Files to attach" />
        <Button onClick={answer.openPicker} disabled={answer.work !== null}>
          {answer.files.length === 0 ? "Attach files" : "Attach more files"}
        </Button>
        {answer.pending > 0 && (
          <Button onClick={answer.retry} disabled={answer.work !== null}>
            Upload again
          </Button>
        )}
        {busyText && (
          <span className="small muted" role="status">
            {busyText}
          </span>
        )}
      </div>
    </div>
  );
}
