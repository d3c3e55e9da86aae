// The exam's countdown as a view state; the timer stops when the view leaves.
import { useEffect, useRef, useState } from "react";
import * as core from "../../services/core";
import { systemClock, type Clock } from "./clock";
import { ExamTimer, WAITING_TIMER, type TimerCore, type TimerView } from "./timer";

// The timer's saves of the elapsed time read the attempt first; they go under the sign-in the view opened in.
function timerCoreUnder(signIn: core.SignIn): TimerCore {
  return {
    getTimerRemainingMs: core.getTimerRemainingMs,
    startTimer: core.startTimer,
    getAttempt: core.getAttempt,
    saveAttempt: (attempt) => core.saveAttempt(attempt, signIn),
  };
}

export function useExamTimer(
  attemptId: string,
  details: Record<string, unknown>,
  onExpire: () => void,
  clock: Clock = systemClock,
): TimerView {
  const [view, setView] = useState<TimerView>(WAITING_TIMER);
  // The latest handler, so that a new render does not restart the timer.
  const expire = useRef(onExpire);
  expire.current = onExpire;

  useEffect(() => {
    const timer = new ExamTimer({
      attemptId,
      details,
      core: timerCoreUnder(core.signInNow()),
      clock,
      onChange: setView,
      onExpire: () => expire.current(),
    });
    void timer.start();
    return () => timer.stop();
  }, [attemptId, details, clock]);

  return view;
}
