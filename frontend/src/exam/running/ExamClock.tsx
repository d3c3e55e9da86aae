// The exam's clock in the bar. It holds the countdown's state itself, so a tick renders this component
// alone rather than the whole exam view. Its digits sit over their shape, positioned out of the page's
// flow: in the web view a text change inside the flow lays the page out again and repaints the whole
// window, every second, while a change in an out-of-flow box repaints that box only. The shape (the text
// with every digit a 0, drawn hidden by the style sheet from `data-shape`, so it is no text of the page)
// holds the digits' place in the flow at exactly their width, since the digits are tabular; it changes
// only when the hours appear or go.
import { clockText } from "./timer";
import type { Clock } from "./clock";
import { useExamTimer } from "./useExamTimer";

export interface ExamClockProps {
  attemptId: string;
  details: Record<string, unknown>;
  onExpire: () => void;
  clock?: Clock;
}

export function ExamClock({ attemptId, details, onExpire, clock }: ExamClockProps) {
  const timer = useExamTimer(attemptId, details, onExpire, clock);
  if (!timer.ready) return <span className="exam-timer">Starting the timer…</span>;
  if (timer.remainingMs === null) return <span className="exam-timer">No time limit</span>;
  const text = clockText(timer.remainingMs);
  return (
    <span className={timer.warning ? "exam-timer warning" : "exam-timer"} role="timer" aria-label="Time left">
      <span className="exam-clock-face" data-shape={text.replace(/\d/g, "0")}>
        <span className="exam-clock-digits">{text}</span>
      </span>
      {timer.warning && <span className="small"> left</span>}
    </span>
  );
}
