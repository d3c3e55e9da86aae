// The answers the service holds for a handed-in assignment, each replaceable while online: the new text
// goes straight to the service with `replace_answer`.
import { useState } from "react";
import { useFieldText } from "../../hooks/useFieldText";
import * as core from "../../services/core";
import { STALE_GROUPS } from "../../services/cache";
import { staleMarks } from "../../services/runtime";
import { Button, Card, Notice } from "../../ui/controls";
import { courseReads, type Grade } from "../courseData";
import { useServiceRead } from "../serviceRead";
import { replaceOutcomeOf, type ReplaceOutcome } from "./assignmentOutcomes";
import type { WorkQuestion } from "./workQuestions";

interface ServiceAnswer {
  id?: string;
  question_id: string;
  student_answer?: unknown;
}

function answerText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value && typeof value === "object" && typeof (value as { text?: unknown }).text === "string") return (value as { text: string }).text;
  return "";
}

// The grade of this attempt (or, without one, the latest of the assessment) names the service's copy.
export function gradeOf(grades: Grade[], assessmentId: string, attemptId: string): Grade | null {
  const own = grades.filter((grade) => grade.assessment_id === assessmentId);
  const byAttempt = own.find((grade) => (grade as { attempt_id?: string }).attempt_id === attemptId);
  return byAttempt ?? own.at(-1) ?? null;
}

function ReplaceOne({ attemptId, question, answer, online }: { attemptId: string; question: WorkQuestion; answer: ServiceAnswer; online: boolean }) {
  const [editing, setEditing] = useState(false);
  const { text, field } = useFieldText(answerText(answer.student_answer));
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<ReplaceOutcome | null>(null);
  const fieldId = `replace-${question.id}`;
  async function replace(answerId: string) {
    setBusy(true);
    let answered: Record<string, unknown> | null = null;
    try {
      answered = await core.replaceAnswer(answerId, attemptId, { attempt_id: attemptId, question_id: question.id, student_answer: { text } });
    } catch (reason) {
      console.error("[Assignment] Could not replace the answer:", reason instanceof Error ? reason.message : reason);
    }
    const next = replaceOutcomeOf(answered);
    setOutcome(next);
    setBusy(false);
    if (next.kind === "done") {
      setEditing(false);
      // The grade and the service's copy of the submission are read again.
      staleMarks.mark(STALE_GROUPS.submission);
    }
  }
  const answerId = answer.id;
  return (
    <li className="stack">
      <div className="item-main">
        <span className="item-title">Question {question.number}</span>
        {!editing && <p className="pre-wrap">{answerText(answer.student_answer) || "No answer"}</p>}
      </div>
      {editing && answerId ? (
        <form
          className="stack"
          onSubmit={(event) => {
            event.preventDefault();
            void replace(answerId);
          }}
        >
          <div className="field">
            <label htmlFor={fieldId}>New answer for question {question.number}</label>
            <textarea {...field} id={fieldId} rows={5} />
          </div>
          <div className="row">
            <Button type="submit" variant="primary" disabled={busy || !online}>
              {busy ? "Replacing…" : "Replace answer"}
            </Button>
            <Button onClick={() => setEditing(false)}>Cancel</Button>
          </div>
        </form>
      ) : (
        answerId &&
        online && (
          <div className="row">
            <Button size="small" onClick={() => setEditing(true)}>
              Change this answer
            </Button>
          </div>
        )
      )}
      {outcome?.kind === "done" && <Notice tone="success">Your answer was replaced.</Notice>}
      {outcome?.kind === "refused" && <Notice tone="warning">{outcome.message}</Notice>}
      {outcome?.kind === "failed" && <Notice tone="error">We couldn't replace your answer. Please try again.</Notice>}
    </li>
  );
}

function Detail({ grade, attemptId, questions, online }: { grade: Grade; attemptId: string; questions: WorkQuestion[]; online: boolean }) {
  const detail = useServiceRead<{ answers?: ServiceAnswer[] }>(courseReads.submissionDetail(grade.id));
  const answers = detail.data?.answers ?? [];
  if (answers.length === 0) return null;
  return (
    <Card title="What your lecturer received">
      {!online && <p className="small muted">You can change a sent answer while you're online.</p>}
      <ol className="list stack">
        {questions.map((question) => {
          const answer = answers.find((entry) => entry.question_id === question.id);
          return answer ? <ReplaceOne key={question.id} attemptId={attemptId} question={question} answer={answer} online={online} /> : null;
        })}
      </ol>
    </Card>
  );
}

export function SentAnswers({ assessmentId, attemptId, questions, online }: { assessmentId: string; attemptId: string; questions: WorkQuestion[]; online: boolean }) {
  const grades = useServiceRead<Grade[]>(courseReads.grades());
  const grade = Array.isArray(grades.data) ? gradeOf(grades.data, assessmentId, attemptId) : null;
  if (!grade) return null;
  return <Detail grade={grade} attemptId={attemptId} questions={questions} online={online} />;
}
