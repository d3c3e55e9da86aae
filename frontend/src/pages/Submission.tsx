// One marked submission: the score and feedback, each question's mark, and the comments with the
// lecturer (read when shown, and the student may add one).
import { useEffect } from "react";
import { useSearchParams } from "react-router";
import { formatDate, formatDateTime } from "../format/dates";
import { useAction } from "../hooks/useAction";
import { useFieldText } from "../hooks/useFieldText";
import { useLoad } from "../hooks/useLoad";
import * as core from "../services/core";
import { APIRoutes } from "../services/apiRoutes";
import { api } from "../services/runtime";
import { Badge, Button, Card, Notice } from "../ui/controls";
import { RichText } from "../ui/RichText";
import { EmptyState, Loaded } from "../ui/states";
import { answerText, courseReads, gradePercent, percentText, type Grade, type Question } from "./courseData";
import { useKeptImages } from "./keptImages";
import { Reactions, useReactions } from "./Reactions";
import { CourseTrail } from "./listParts";
import { useServiceRead } from "./serviceRead";

interface QuestionMark {
  question_id: string;
  score?: number;
  max_score?: number;
  comment?: string;
}


interface Detail {
  grade?: Grade & { question_marks?: QuestionMark[] };
  assessment?: { title?: string; course_code?: string; questions?: Question[] } | null;
  answers?: { question_id: string; student_answer?: unknown }[];
}

interface Comment {
  id: string;
  author_name?: string;
  body?: string;
  created_at?: string;
}

// The questions of the assessment as the core keeps it, for a detail that does not carry them.
function storedQuestions(stored: core.LocalAssessment | null): Question[] {
  return Array.isArray(stored?.questions) ? (stored.questions as Question[]) : [];
}

function Questions({ detail, stored }: { detail: Detail; stored: core.LocalAssessment | null }) {
  const marks = detail.grade?.question_marks ?? [];
  const questions = [...(detail.assessment?.questions ?? storedQuestions(stored))].sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
  const answers = new Map((detail.answers ?? []).map((answer) => [answer.question_id, answer.student_answer]));
  const shown = marks.map((mark) => questions.find((entry) => entry.id === mark.question_id));
  useKeptImages(shown.map((question) => ({ html: question?.question_text ?? "" })));
  if (marks.length === 0) return null;
  return (
    <Card title="Marks by question">
      <ol className="list question-marks">
        {marks.map((mark, at) => {
          const question = shown[at];
          return (
            <li key={mark.question_id}>
              <div className="item-main">
                {question?.question_text ? <RichText html={question.question_text} /> : <span className="item-title">Question</span>}
                <span className="small muted">Your answer: {answerText(answers.get(mark.question_id), question)}</span>
                {mark.comment && <span className="small">{mark.comment}</span>}
              </div>
              <Badge tone={mark.score === mark.max_score ? "success" : undefined}>
                {mark.score ?? "—"} / {mark.max_score ?? "—"}
              </Badge>
            </li>
          );
        })}
      </ol>
    </Card>
  );
}

// `open`: the page was opened for its comments (a comment notice links here so): they are brought into
// view once read, with the field for an answer ready.
function Comments({ gradeId, open }: { gradeId: string; open: boolean }) {
  // Kept with the grade, so that a grade read online shows its comments offline too.
  const load = useServiceRead<{ comments?: Comment[] }>(courseReads.gradeComments(gradeId));
  const { text, clear, field } = useFieldText();
  const { busy, error, submit } = useAction();
  const loaded = load.data !== undefined;
  const fieldRef = field.ref;
  useEffect(() => {
    if (!open || !loaded || !fieldRef.current) return;
    fieldRef.current.scrollIntoView({ block: "center" });
    fieldRef.current.focus({ preventScroll: true });
  }, [open, loaded, fieldRef]);
  const reactions = useReactions((load.data?.comments ?? []).map((comment) => ({ kind: "grade_comment" as const, id: comment.id })));
  useKeptImages((load.data?.comments ?? []).map((comment) => ({ markdown: comment.body ?? "" })));
  useEffect(() => {
    // Shown means read: the lecturer's comments stop counting as new.
    if (loaded) void api(APIRoutes.markGradeCommentsRead(gradeId), { method: "POST", body: {} }).catch(() => undefined);
  }, [loaded, gradeId]);
  return (
    <Card title="Comments">
      <Loaded load={load} what="the comments">
        {(answer) => {
          const comments = answer.comments ?? [];
          return comments.length === 0 ? (
            <EmptyState title="No comments yet">Ask your lecturer about this mark below.</EmptyState>
          ) : (
            <ul className="list" aria-label="Comments on this submission">
              {comments.map((comment) => (
                <li key={comment.id}>
                  <div className="item-main">
                    <span className="item-title">{comment.author_name || "Someone"}</span>
                    <RichText markdown={comment.body ?? ""} />
                    <span className="small muted">{formatDateTime(comment.created_at)}</span>
                    <Reactions item={{ kind: "grade_comment", id: comment.id }} state={reactions} />
                  </div>
                </li>
              ))}
            </ul>
          );
        }}
      </Loaded>
      <form
        className="stack"
        onSubmit={submit(async () => {
          await api(APIRoutes.gradeComments(gradeId), { method: "POST", body: { body: text.trim() } });
          clear();
          load.reload();
        })}
      >
        <div className="field">
          <label htmlFor="new-comment">Add a comment</label>
          <textarea {...field} id="new-comment" name="comment" rows={3} />
        </div>
        {error && <Notice tone="error">{error}</Notice>}
        <div className="row">
          <Button type="submit" variant="primary" disabled={busy || !text.trim()}>
            Post comment
          </Button>
        </div>
      </form>
    </Card>
  );
}

function Summary({ detail }: { detail: Detail }) {
  const grade = detail.grade;
  const percent = grade ? gradePercent(grade) : null;
  return (
    <Card title="Result">
      <dl className="definition">
        <dt>Score</dt>
        <dd>{grade?.is_graded && typeof grade.score === "number" ? `${grade.score} / ${grade.total_marks ?? "—"}` : "Awaiting marks"}</dd>
        <dt>Grade</dt>
        <dd>{percent === null ? "—" : `${percentText(percent)}${grade?.letter_grade ? ` · ${grade.letter_grade}` : ""}`}</dd>
        <dt>Submitted</dt>
        <dd>{formatDate(grade?.submitted_at)}</dd>
        <dt>Marked</dt>
        <dd>{formatDate(grade?.graded_at)}</dd>
      </dl>
      {grade?.feedback && (
        <div className="stack">
          <h3>Feedback</h3>
          <p>{grade.feedback}</p>
        </div>
      )}
    </Card>
  );
}

export default function Submission() {
  const [params] = useSearchParams();
  const gradeId = params.get("id") ?? "";
  const load = useServiceRead<Detail>(courseReads.submissionDetail(gradeId));
  const assessmentId = load.data?.grade?.assessment_id ?? "";
  const stored = useLoad(async () => (assessmentId ? await core.getLocalAssessment(assessmentId) : null), [assessmentId], "assessments").data ?? null;
  const title = load.data?.grade?.assessment_title ?? load.data?.assessment?.title ?? stored?.title ?? "Submission";
  const code = params.get("code") ?? load.data?.grade?.course_code ?? "";
  return (
    <div className="page">
      <div className="page-header">
        <CourseTrail code={code} section="submissions" />
        <h1>{title}</h1>
      </div>
      <Loaded load={load} what="this submission">
        {(detail) => (
          <>
            <Summary detail={detail} />
            <Questions detail={detail} stored={stored} />
          </>
        )}
      </Loaded>
      {gradeId && <Comments gradeId={gradeId} open={params.has("comments")} />}
    </div>
  );
}
