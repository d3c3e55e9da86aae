// The questions of the exam, one at a time: a numbered navigator, the question with its answer field and
// flag, and previous/next. Every edit goes through the per-question answer queue; moving to another
// question first waits for the queued writes. The exam view drives submission through `handle`.
import { useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { getUnsyncedAnswers, toggleQuestionFlag } from "../../services/core";
import { useLoad } from "../../hooks/useLoad";
import { useShownQuality } from "../../hooks/useNetworkState";
import { RichText } from "../../ui/RichText";
import { Badge, Button } from "../../ui/controls";
import { EmptyState, Loaded } from "../../ui/states";
import { AnswerField } from "./AnswerField";
import type { AnswerQueue, AnswerValue, SaveState } from "./answerQueue";
import { isAnswered } from "./answered";
import { FileAnswerField } from "./FileAnswerField";
import { createFlagToggler } from "./flags";
import { flipKeptFlag, keepAnswer, savedAnswers, savedFlags, type SavedAnswers } from "./freshReads";
import { QuestionNavigator, type NavigatorEntry } from "./QuestionNavigator";
import { marksLabel, questionView, type ExamQuestion } from "./questionModel";
import { readPendingAnswers } from "./pendingAnswers";
import { useAnswerQueue } from "./useAnswerQueue";
import "./answers.css";

export interface AnswersHandle {
  // Resolves once every queued answer write has finished (succeeded or failed).
  flushAll: () => Promise<void>;
  // After a successful submission: forgets every queued write and stops the queue, so that an edit
  // still arriving is neither written nor kept.
  drop: () => void;
  // Questions with an answer that counts, and all questions.
  summary: () => { answered: number; total: number };
}

export interface QuestionsPaneProps {
  attemptId: string;
  assessmentId: string;
  questions: ExamQuestion[];
  // The exam's key blocking is on: released around the file picker.
  keyboardLockdown: boolean;
  handle: RefObject<AnswersHandle | null>;
}

export function answersSummary(questions: readonly { id: string }[], answers: ReadonlyMap<string, AnswerValue>) {
  return { answered: questions.filter((question) => isAnswered(answers.get(question.id)?.answerText)).length, total: questions.length };
}

export function QuestionsPane({ attemptId, assessmentId, questions, keyboardLockdown, handle }: QuestionsPaneProps) {
  const queue = useAnswerQueue(attemptId);
  // The latest answer of every question, for the summary the exam view asks for at submission.
  const current = useRef<Map<string, AnswerValue>>(new Map());
  const latestQuestions = useRef(questions);
  latestQuestions.current = questions;
  useEffect(() => {
    // Left in place on unmount: the queue behind it still finishes its writes.
    handle.current = {
      flushAll: () => queue.flushAll(),
      drop: () => queue.drop(),
      summary: () => answersSummary(latestQuestions.current, current.current),
    };
  }, [handle, queue]);
  const load = useLoad(async () => {
    // Edits a reload or a closed window cut off before the core held them are shown and written again.
    const [saved, flags, pending] = await Promise.all([savedAnswers.get(attemptId), savedFlags.get(attemptId), readPendingAnswers(attemptId)]);
    for (const [questionId, value] of pending) {
      keepAnswer(attemptId, questionId, value);
      queue.edit(questionId, value);
    }
    return [pending.size === 0 ? saved : new Map([...saved, ...pending]), flags] as const;
  }, [attemptId]);

  if (questions.length === 0) return <EmptyState title="This exam has no questions" />;
  return (
    <Loaded load={load} what="your answers">
      {([saved, flags]) => (
        <QuestionsBody
          attemptId={attemptId}
          assessmentId={assessmentId}
          questions={questions}
          keyboardLockdown={keyboardLockdown}
          queue={queue}
          current={current.current}
          saved={saved}
          savedFlags={flags}
        />
      )}
    </Loaded>
  );
}

interface BodyProps {
  attemptId: string;
  assessmentId: string;
  questions: ExamQuestion[];
  keyboardLockdown: boolean;
  queue: AnswerQueue;
  current: Map<string, AnswerValue>;
  saved: SavedAnswers;
  savedFlags: Set<string>;
}

function QuestionsBody({ attemptId, assessmentId, questions, keyboardLockdown, queue, current, saved, savedFlags: initialFlags }: BodyProps) {
  const views = useMemo(() => questions.map(questionView), [questions]);
  const [answers, setAnswers] = useState<ReadonlyMap<string, AnswerValue>>(() => {
    // Edits made before this view (by an earlier mount within the page) win over the saved read.
    for (const [questionId, value] of saved) if (!current.has(questionId)) current.set(questionId, value);
    return new Map(current);
  });
  const [flags, setFlags] = useState<ReadonlySet<string>>(initialFlags);
  const [index, setIndex] = useState(0);
  const [moving, setMoving] = useState(false);
  const [flagError, setFlagError] = useState<string | null>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const movedOnce = useRef(false);

  const toggler = useMemo(
    () =>
      createFlagToggler(
        (questionId) => {
          setFlags((shown) => {
            const next = new Set(shown);
            if (!next.delete(questionId)) next.add(questionId);
            return next;
          });
          flipKeptFlag(attemptId, questionId);
        },
        (questionId) => toggleQuestionFlag(attemptId, questionId),
        (questionId) => {
          const number = questions.findIndex((question) => question.id === questionId) + 1;
          setFlagError(`The flag of question ${number} could not be changed. Please try again.`);
        },
      ),
    [attemptId, questions],
  );

  useEffect(() => {
    // Focus follows a move so that keyboard and screen-reader users land on the new question.
    if (movedOnce.current) heading.current?.focus();
  }, [index]);

  function edit(questionId: string, value: AnswerValue) {
    current.set(questionId, value);
    setAnswers(new Map(current));
    keepAnswer(attemptId, questionId, value);
    queue.edit(questionId, value);
  }

  async function go(to: number) {
    if (moving || to === index || to < 0 || to >= views.length) return;
    setMoving(true);
    try {
      await queue.flushAll();
    } finally {
      movedOnce.current = true;
      setIndex(to);
      setMoving(false);
    }
  }

  const entries: NavigatorEntry[] = views.map((view) => ({
    id: view.id,
    answered: isAnswered(answers.get(view.id)?.answerText),
    flagged: flags.has(view.id),
    save: queue.state(view.id),
  }));
  const failedNumbers = entries.flatMap((entry, at) => (entry.save === "failed" ? [at + 1] : []));
  const question = views[index];
  const save = queue.state(question.id);
  const flagged = flags.has(question.id);

  return (
    <div className="questions-pane">
      <QuestionNavigator entries={entries} current={index} onGo={(to) => void go(to)} />
      <section className="card question-card" aria-labelledby="question-heading">
        <div className="question-header">
          <h2 id="question-heading" ref={heading} tabIndex={-1}>
            Question {index + 1} of {views.length}
          </h2>
          {question.marks !== null && <Badge>{marksLabel(question.marks)}</Badge>}
          <span className="save-slot">
            <SaveLine attemptId={attemptId} questionId={question.id} state={save} />
          </span>
          <Button size="small" aria-pressed={flagged} className={flagged ? "flag-button flagged" : "flag-button"} onClick={() => {
              setFlagError(null);
              void toggler.toggle(question.id);
            }}>
            <span className="flag-glyph" aria-hidden="true" />
            Flag for review
          </Button>
        </div>
        <RichText html={question.html} />
        {question.kind === "file_upload" ? (
          <FileAnswerField
            key={question.id}
            attemptId={attemptId}
            assessmentId={assessmentId}
            questionId={question.id}
            accept={question.accept}
            initial={answers.get(question.id) ?? null}
            save={(value) => edit(question.id, value)}
            keyboardLockdown={keyboardLockdown}
          />
        ) : (
          <AnswerField key={question.id} question={question} value={answers.get(question.id)} onChange={(value) => edit(question.id, value)} />
        )}
        <div className="question-footer">
          <Button onClick={() => void go(index - 1)} disabled={index === 0}>
            Previous
          </Button>
          <span className="small muted" role="status">
            {moving ? "Saving your answer…" : ""}
          </span>
          <Button variant="primary" onClick={() => void go(index + 1)} disabled={index === views.length - 1}>
            Next
          </Button>
        </div>
      </section>
      <div className="visually-hidden" aria-live="polite">
        {failedNumbers.length > 0 ? `Not saved: question ${failedNumbers.join(", ")}. Your next change saves it again.` : ""}
      </div>
      {flagError && (
        <p className="question-flag-error small" role="alert">
          {flagError}
        </p>
      )}
    </div>
  );
}

// Whether the course service holds the question's answer as the core has it now: the core marks each answer
// the service took, and a save since makes it unsent again.
async function receivedByService(attemptId: string, questionId: string): Promise<boolean> {
  try {
    const unsent = await getUnsyncedAnswers(attemptId);
    return !unsent.some((answer) => (answer as { question_id?: unknown } | null)?.question_id === questionId);
  } catch {
    return false;
  }
}

// Asked while `asking`, and asked again at each new save; null until the core has answered.
function useReceived(attemptId: string, questionId: string, asking: boolean): boolean | null {
  const [seen, setSeen] = useState<{ questionId: string; received: boolean } | null>(null);
  useEffect(() => {
    if (!asking) return;
    let current = true;
    void receivedByService(attemptId, questionId).then((received) => current && setSeen({ questionId, received }));
    return () => {
      current = false;
      setSeen(null);
    };
  }, [attemptId, questionId, asking]);
  return asking && seen?.questionId === questionId ? seen.received : null;
}

const OFFLINE_SAVED: Record<string, string> = {
  true: "Saved — received by the course service",
  false: "Saved on this computer — sent when you're back online",
  null: "Saved",
};

// Saved answers go to the service only while the program is online: offline, "Saved" alone would read as
// sent, and an answer the service already holds stays received.
function SaveLine({ attemptId, questionId, state }: { attemptId: string; questionId: string; state: SaveState }) {
  const offline = useShownQuality() === "offline";
  const received = useReceived(attemptId, questionId, offline && state === "saved");
  if (state === "saving") return <span className="save-line small muted">Saving…</span>;
  if (state === "saved") return <span className="save-line small muted">{offline ? OFFLINE_SAVED[String(received)] : "Saved"}</span>;
  if (state === "failed") return <span className="save-line small failed">Not saved — your next change saves it again</span>;
  return null;
}
