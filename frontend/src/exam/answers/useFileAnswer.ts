// A file answer's view state, for the exam's questions and the assignment page alike: the attached files,
// picking more (with the exam's key blocking released around the picker), uploading again what is only
// on the device, and handing the resulting answer to `save`.
import { useEffect, useMemo, useRef, useState, type ChangeEvent } from "react";
import * as core from "../../services/core";
import type { AnswerValue } from "./answerQueue";
import { attachFiles, fileAnswerValue, filesOfAnswer, isUploaded, retryUploads, type AttachedFile, type FileCore } from "./fileAnswers";
import { createPickerLockdown } from "./pickerLockdown";

// Storing and uploading picked files takes a while: they go under the sign-in of the pick.
const filesUnder = (signIn: core.SignIn): FileCore => ({
  saveAttachment: (args) => core.saveAttachment(args, signIn),
  getAttachment: core.getAttachment,
  uploadAttachment: (args) => core.uploadAttachment(args, signIn),
});

export interface FileAnswerOptions {
  attemptId: string;
  assessmentId: string;
  questionId: string;
  // The saved answer the files are read from at mount.
  initial: AnswerValue | null;
  // The student's own text for the answer, when the page has one.
  text?: string;
  save: (value: AnswerValue) => void | Promise<void>;
  keyboardLockdown: boolean;
}

export type FileWork = "storing" | "uploading" | null;

export function useFileAnswer(options: FileAnswerOptions) {
  const { attemptId, assessmentId, questionId, keyboardLockdown } = options;
  const [files, setFiles] = useState<AttachedFile[]>(() => filesOfAnswer(questionId, options.initial));
  const [work, setWork] = useState<FileWork>(null);
  const [notStored, setNotStored] = useState<string[]>([]);
  const inputRef = useRef<HTMLInputElement>(null);
  const latest = useRef({ files, options });
  latest.current = { files, options };

  const lockdown = useMemo(
    () =>
      createPickerLockdown({
        stop: core.stopKeyboardLockdown,
        start: core.startKeyboardLockdown,
        setTimer: (run, ms) => window.setTimeout(run, ms),
        clearTimer: (timer) => window.clearTimeout(timer as number),
        onError: (reason) => console.warn("[FileAnswer] keyboard lockdown:", reason),
      }),
    [],
  );
  useEffect(() => {
    const onFocus = () => lockdown.onFocus();
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      lockdown.dispose();
    };
  }, [lockdown]);

  async function commit(next: AttachedFile[]) {
    setFiles(next);
    const { options: current } = latest.current;
    try {
      await current.save(fileAnswerValue(questionId, next, current.text ?? ""));
    } catch {
      // The page's own save shows its failure and offers to save again; the files stay listed here.
    }
  }

  function openPicker() {
    if (keyboardLockdown) lockdown.beforeOpen();
    inputRef.current?.click();
  }

  async function onPicked(event: ChangeEvent<HTMLInputElement>) {
    const input = event.currentTarget;
    const picked = Array.from(input.files ?? []);
    if (keyboardLockdown) lockdown.afterPick();
    // The same file may be picked again later (after removing it elsewhere, or to retry a failure).
    input.value = "";
    if (picked.length === 0) return;
    setWork("storing");
    try {
      const target = { attemptId, assessmentId, questionId };
      const outcome = await attachFiles(filesUnder(core.signInNow()), target, latest.current.files, picked);
      setNotStored(outcome.notStored);
      if (outcome.files.length !== latest.current.files.length) await commit(outcome.files);
    } finally {
      setWork(null);
    }
  }

  async function retry() {
    setWork("uploading");
    try {
      await commit(await retryUploads(filesUnder(core.signInNow()), { attemptId, assessmentId, questionId }, latest.current.files));
    } finally {
      setWork(null);
    }
  }

  return {
    files,
    work,
    notStored,
    pending: files.filter((file) => !isUploaded(file)).length,
    inputRef,
    openPicker,
    onPicked: (event: ChangeEvent<HTMLInputElement>) => void onPicked(event),
    retry: () => void retry(),
  };
}
