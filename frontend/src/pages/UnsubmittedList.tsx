// Attempts started and not submitted, as the dashboard and the recovery dialog list them: where each one's
// answers are, how long it still runs, and what the student can do with it. While its time runs the way
// back into the exam comes first and is the main action; once the time is up or the assessment has
// closed, submitting is all that is left.
import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { answersText, readUnsubmitted, stillRuns, timeLeftText, type UnsubmittedStanding } from "../exam/openAttempt";
import { useLoad } from "../hooks/useLoad";
import { useMinuteClock } from "../hooks/useMinuteClock";
import { handedIn, SUBMIT_OUTCOME_TEXT, useSubmitSaved } from "../hooks/useSubmitSaved";
import { useSendingMoved } from "../hooks/useSyncStatus";
import { Button, Card, Notice } from "../ui/controls";

export const UNSUBMITTED_INTRO = "Your lecturer receives an attempt once you submit it. While its time runs you can go back to it.";

// `now` is the time the attempts were read at, or later.
export function UnsubmittedList({ attempts, now, saved }: { attempts: UnsubmittedStanding[]; now: number; saved: ReturnType<typeof useSubmitSaved> }) {
  const navigate = useNavigate();
  const { submit, outcomes, busy } = saved;
  return (
    <ul className="list" aria-label="Attempts not submitted">
      {attempts.map((attempt) => {
        const outcome = outcomes[attempt.attempt_id];
        const submitted = handedIn(outcome);
        const runs = !submitted && stillRuns(attempt.endsAt, attempt.is_past_close, now);
        const time = attempt.is_past_close ? "Closed" : timeLeftText(attempt.endsAt, now);
        return (
          <li key={attempt.attempt_id}>
            <div className="item-main">
              <span className="item-title">{attempt.title || "Assessment"}</span>
              <span className="small muted">{[answersText(attempt.answer_count, attempt.unsentAnswers), time].filter(Boolean).join(" · ")}</span>
              {outcome && <span className="small">{SUBMIT_OUTCOME_TEXT[outcome]}</span>}
            </div>
            {runs && (
              <Button size="small" variant="primary" onClick={() => navigate(`/attempt?id=${encodeURIComponent(attempt.assessment_id)}`)}>
                Resume
              </Button>
            )}
            <Button
              size="small"
              variant={runs ? "secondary" : "primary"}
              disabled={busy === attempt.attempt_id || submitted}
              onClick={() => void submit(attempt)}
            >
              Submit now
            </Button>
          </li>
        );
      })}
    </ul>
  );
}

// The dashboard's card of the attempts. Read again every minute while it lists any, so that an attempt whose
// time runs out is offered for submitting (with none listed the minute changes nothing), and whenever the header's count of what waits to be sent moves: the answers it
// says are not yet received are then received, or newly waiting, as the header says.
export function UnsubmittedCard() {
  const [listed, setListed] = useState(false);
  const now = useMinuteClock(listed);
  const load = useLoad(() => readUnsubmitted(now), [now]);
  const count = load.data?.length ?? 0;
  useEffect(() => setListed(count > 0), [count]);
  useSendingMoved(load.reload);
  const saved = useSubmitSaved();
  if (!load.data || load.data.length === 0) return null;
  return (
    <Card title="Saved but not submitted">
      <Notice>{UNSUBMITTED_INTRO}</Notice>
      <UnsubmittedList attempts={load.data} now={now} saved={saved} />
    </Card>
  );
}
