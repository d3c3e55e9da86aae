// The exam's rules are shown shortly after it opens and again a while after each time the student closes them.
import { useEffect, useRef, useState } from "react";
import { systemClock, Timers, type Clock } from "./clock";

export const RULES_FIRST_AFTER_MS = 5_000;
export const DEFAULT_RULES_EVERY_SECONDS = 900;

export function rulesIntervalMs(seconds: unknown): number {
  return (typeof seconds === "number" && seconds > 0 ? seconds : DEFAULT_RULES_EVERY_SECONDS) * 1_000;
}

export interface RulesReminder {
  visible: boolean;
  dismiss: () => void;
}

// When the student last closed the rules of this attempt, kept beyond the view: after a reload of the
// page the rules come back when their wait is over, not 5 s after the exam opens again.
export interface RulesClosed {
  closedAt(): number | null;
  close(at: number): void;
}

const FORGETFUL: RulesClosed = { closedAt: () => null, close: () => undefined };

export function useRulesReminder(rulesText: string, intervalSeconds: unknown, clock: Clock = systemClock, closed: RulesClosed = FORGETFUL): RulesReminder {
  const [visible, setVisible] = useState(false);
  // Each dismissal starts a new wait.
  const [round, setRound] = useState(0);
  const everyMs = rulesIntervalMs(intervalSeconds);
  const record = useRef(closed);
  record.current = closed;

  useEffect(() => {
    if (!rulesText.trim()) return;
    const closedAt = round === 0 ? record.current.closedAt() : null;
    const wait = round > 0 ? everyMs : closedAt !== null ? Math.max(0, closedAt + everyMs - clock.now()) : RULES_FIRST_AFTER_MS;
    const timers = new Timers(clock);
    timers.after(wait, () => setVisible(true));
    return () => timers.stop();
  }, [rulesText, everyMs, round, clock]);

  return {
    visible,
    dismiss: () => {
      setVisible(false);
      record.current.close(clock.now());
      setRound((n) => n + 1);
    },
  };
}
