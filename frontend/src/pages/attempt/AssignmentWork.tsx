// Written or uploaded work for an assignment: not proctored and no timer. Each change is saved at once;
// sending hands the attempt in, and a sent answer can be replaced while the service takes changes.
import { useState } from "react";
import { Link, useSearchParams } from "react-router";
import * as core from "../../services/core";
import { useNetworkState } from "../../hooks/useNetworkState";
import { formatDateTime } from "../../format/dates";
import { useKeptLoad } from "../../hooks/useKeptLoad";
import { useLoad } from "../../hooks/useLoad";
import { useMinuteClock } from "../../hooks/useMinuteClock";
import { STALE_GROUPS } from "../../services/cache";
import { staleMarks } from "../../services/runtime";
import { Badge, Button, Card, Notice } from "../../ui/controls";
import { RichText } from "../../ui/RichText";
import { EmptyState, Loaded, Spinner } from "../../ui/states";
import type { AnswerValue } from "../../exam/answers/answerQueue";
import { answerWithNote, noteOfAnswer } from "../../exam/answers/fileAnswers";
import { answerValueOf } from "../../exam/answers/freshReads";
import { FileAnswerField } from "../../exam/answers/FileAnswerField";
import { DeclarationStart } from "../../exam/setup/StartParts";
import { canStart } from "../assessmentData";
import { afterSubmitState, submissionsOf } from "./afterSubmitState";
import { refusedAsLate, sendOutcomeOf, sendOutcomeText, type SendOutcome } from "./assignmentOutcomes";
import { KeptReadNotice } from "./KeptReadNotice";
import { SentAnswers } from "./SentAnswers";
import { useAnswerWriter } from "./useAnswerWriter";
import { useAttemptSync } from "./useAttemptSync";
import { workQuestionsOf, type WorkQuestion } from "./workQuestions";

type Json = Record<string, unknown>;

interface WorkData {
  assessment: core.LocalAssessment | null;
  attempt: Json | null;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}


const WRITE_TEXT = { idle: "", saving: "Saving…", saved: "Saved", failed: "" } as const;

function Writing({ attemptId, assessment, questions, onSent }: {
  attemptId: string;
  assessment: core.LocalAssessment;
  questions: WorkQuestion[];
  onSent: (outcome: "submitted" | "waitingForNetwork") => void;
}) {
  const saved = useLoad(() => core.getAnswersForAttempt(attemptId), [attemptId]);
  const [values, setValues] = useState<Record<string, string>>({});
  const writer = useAnswerWriter(attemptId);
  const [sending, setSending] = useState(false);
  const [outcome, setOutcome] = useState<Exclude<SendOutcome, "submitted" | "waitingForNetwork"> | null>(null);
  // The latest answer of each file question, so that the note and the files are saved together.
  const [fileAnswers, setFileAnswers] = useState<Record<string, AnswerValue>>({});
  const storedAnswerOf = (question: WorkQuestion): AnswerValue | null => {
    const stored = (saved.data ?? []).find((answer) => answer.question_id === question.id);
    return stored ? answerValueOf(stored.student_answer) : null;
  };
  const fileAnswerOf = (question: WorkQuestion) => fileAnswers[question.id] ?? storedAnswerOf(question);
  const valueOf = (question: WorkQuestion) =>
    values[question.id] ??
    (question.type === "file_upload" ? noteOfAnswer(question.id, storedAnswerOf(question)) : storedAnswerOf(question)?.answerText ?? "");
  function change(question: WorkQuestion, next: string) {
    setValues((previous) => ({ ...previous, [question.id]: next }));
    const value = question.type === "file_upload" ? answerWithNote(question.id, fileAnswerOf(question), next) : { answerText: next, answerUrl: null, metadata: null };
    void writer.write(question.id, value);
  }
  function saveFiles(question: WorkQuestion, value: AnswerValue) {
    setFileAnswers((previous) => ({ ...previous, [question.id]: value }));
    return writer.write(question.id, value);
  }
  async function send() {
    setSending(true);
    setOutcome(null);
    let answer: core.SubmitAnswer | null = null;
    try {
      answer = await core.submitAssessment(attemptId, assessment.id);
    } catch (reason) {
      console.error("[Assignment] Could not send the work:", reason instanceof Error ? reason.message : reason);
    }
    const next = sendOutcomeOf(answer);
    setSending(false);
    if (next === "submitted" || next === "waitingForNetwork") {
      staleMarks.mark(STALE_GROUPS.submission);
      onSent(next);
    } else setOutcome(next);
  }
  if (saved.data === undefined) return <Loaded load={saved} what="your answers">{() => null}</Loaded>;
  return (
    <>
      {questions.map((question) => {
        const fieldId = `answer-${question.id}`;
        const state = writer.states[question.id] ?? "idle";
        return (
          <Card key={question.id} title={`Question ${question.number}`}>
            <div className="stack">
              {question.text && <RichText html={question.text} />}
              <div className="field">
                <label htmlFor={fieldId}>{question.type === "file_upload" ? "Your note" : "Your answer"}</label>
                <textarea
                  id={fieldId}
                  rows={question.type === "file_upload" ? 4 : 8}
                  defaultValue={valueOf(question)}
                  onChange={(event) => change(question, event.target.value)}
                />
              </div>
              {question.type === "file_upload" && (
                <FileAnswerField
                  attemptId={attemptId}
                  assessmentId={assessment.id}
                  questionId={question.id}
                  accept={question.accept}
                  initial={storedAnswerOf(question)}
                  text={valueOf(question)}
                  save={(value) => saveFiles(question, value)}
                  keyboardLockdown={false}
                />
              )}
              <div className="row" aria-live="polite">
                {state === "failed" ? (
                  <>
                    <Badge tone="error">Not saved</Badge>
                    <Button size="small" onClick={() => writer.retry(question.id)}>
                      Save again
                    </Button>
                  </>
                ) : (
                  <span className="small muted">{WRITE_TEXT[state]}</span>
                )}
              </div>
            </div>
          </Card>
        );
      })}
      <Card title="Hand in">
        <div className="stack">
          {outcome && (
            <Notice tone="error">
              {sendOutcomeText(outcome, formatDateTime(text(assessment.close_date)))}
            </Notice>
          )}
          <div className="row">
            <Button variant="primary" disabled={sending || writer.anyUnsaved} onClick={() => void send()}>
              {sending ? "Sending…" : "Send your work"}
            </Button>
            {writer.anyUnsaved && <span className="small muted">Every answer must be saved before sending.</span>}
          </div>
        </div>
      </Card>
    </>
  );
}

function Sent({ attemptId, assessment, questions, queued }: {
  attemptId: string;
  assessment: core.LocalAssessment;
  questions: WorkQuestion[];
  // Sending answered "pending_submission": the work waits for the network.
  queued: boolean;
}) {
  const { isOnline } = useNetworkState();
  const sync = useAttemptSync(attemptId);
  const submissions = useLoad(
    async () => submissionsOf(await core.getSubmissionsForAssessment(assessment.id)),
    [assessment.id],
    `submissions:${assessment.id}`,
  );
  const submission = submissions.data?.find((entry) => entry.attempt_id === attemptId) ?? null;
  const state = afterSubmitState({ submission, sync: sync.status, uploads: null, online: isOnline, practice: false });
  const closes = formatDateTime(text(assessment.close_date));
  let notice: { tone: "success" | "info" | "warning" | "error"; title: string; body: string };
  if (refusedAsLate(sync.status)) notice = { tone: "error", title: "Not accepted", body: sendOutcomeText("late", closes) };
  else if (state === "sent") notice = { tone: "success", title: "Your work was sent", body: "Your lecturer has received it." };
  else if (state === "attemptsUsed" || state === "notAccepted") notice = { tone: "error", title: "Not accepted", body: sendOutcomeText("refused", closes) };
  else if (state === "signIn") notice = { tone: "warning", title: "Sign in to send your work", body: "It is sent once you sign in again." };
  else if (state === "offline" || (queued && state === "sending")) notice = { tone: "info", title: "Waiting for the network", body: sendOutcomeText("waitingForNetwork", closes) };
  else notice = { tone: "info", title: "Sending your work", body: "This happens in the background; you can leave this page." };
  return (
    <>
      <Card>
        <div className="stack" data-state={refusedAsLate(sync.status) ? "late" : state}>
          <Notice tone={notice.tone} title={notice.title}>
            {notice.body}
          </Notice>
        </div>
      </Card>
      <SentAnswers assessmentId={assessment.id} attemptId={attemptId} questions={questions} online={isOnline} />
    </>
  );
}

// The attempt starts behind the declaration, as any attempt does, but the window keeps its size: assignments
// are not proctored.
function Start({ assessment, storedAttemptId, onStarted }: {
  assessment: core.LocalAssessment;
  storedAttemptId: string | null;
  onStarted: (attemptId: string) => void;
}) {
  const now = useMinuteClock();
  if (!canStart(assessment, now))
    return <Notice>This assignment can be worked on while it is open and you have attempts left.</Notice>;
  return (
    <Card title="Start working">
      <div className="stack">
        <DeclarationStart
          assessmentId={assessment.id}
          storedAttemptId={storedAttemptId}
          maximize={false}
          onStarted={onStarted}
          intro={<p>Your answers are saved on this computer as you write, and you send them when you're done.</p>}
        />
      </div>
    </Card>
  );
}

function Work({ data, reload }: { data: WorkData; reload: () => void }) {
  const assessment = data.assessment;
  const [startedId, setStartedId] = useState<string | null>(null);
  const [sent, setSent] = useState<{ attemptId: string; queued: boolean } | null>(null);
  if (!assessment)
    return (
      <Card>
        <EmptyState title="Assignment not found">
          It may not be on this computer yet. See <Link to="/assessments">all assessments</Link>.
        </EmptyState>
      </Card>
    );
  const attempt = data.attempt;
  const questions = workQuestionsOf(attempt?.questions ?? assessment.questions);
  const attemptId = startedId ?? text(attempt?.id);
  const status = startedId ? "in_progress" : text(attempt?.status);
  const handedIn = sent?.attemptId === attemptId || status === "submitted" || status === "completed";
  return (
    <>
      <div className="page-header">
        <span className="small muted">
          <Link to="/assessments">Assessments</Link>
          {" / "}
          <Link to={`/assessments/view?id=${encodeURIComponent(assessment.id)}`}>{assessment.title ?? "Assignment"}</Link>
        </span>
        <h1>{assessment.title ?? "Assignment"}</h1>
        <p className="muted">Due {formatDateTime(text(assessment.close_date))}</p>
      </div>
      {text(assessment.instructions) && (
        <Card title="Instructions">
          <RichText html={text(assessment.instructions)} />
        </Card>
      )}
      {attemptId && handedIn ? (
        <Sent attemptId={attemptId} assessment={assessment} questions={questions} queued={sent?.attemptId === attemptId && sent.queued} />
      ) : attemptId && status === "in_progress" ? (
        <Writing
          attemptId={attemptId}
          assessment={assessment}
          questions={questions}
          onSent={(outcome) => {
            setSent({ attemptId, queued: outcome === "waitingForNetwork" });
            reload();
          }}
        />
      ) : (
        <Start
          assessment={assessment}
          storedAttemptId={attemptId || null}
          onStarted={(started) => {
            setStartedId(started);
            reload();
          }}
        />
      )}
    </>
  );
}

export default function AssignmentWork() {
  const [params] = useSearchParams();
  const id = params.get("id") ?? "";
  const load = useKeptLoad(
    useLoad<WorkData>(async () => ({ assessment: await core.getLocalAssessment(id), attempt: await core.getAttemptByAssessmentId(id) }), [id]),
    id,
  );
  return (
    <div className="page">
      {load.kept && <KeptReadNotice />}
      {load.data === undefined && load.loading ? <Spinner label="Opening the assignment" /> : <Loaded load={load} what="this assignment">{(data) => <Work data={data} reload={load.reload} />}</Loaded>}
    </div>
  );
}
