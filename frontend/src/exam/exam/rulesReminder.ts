// The exam's rules are shown shortly after it opens and again a while after each time the student closes them.
import { useEffect, useState } from "react";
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

export function useRulesReminder(rulesText: string, intervalSeconds: unknown, clock: Clock = systemClock): RulesReminder {
  const [visible, setVisible] = useState(false);
  // Each dismissal starts a new wait.
  const [round, setRound] = useState(0);
  const everyMs = rulesIntervalMs(intervalSeconds);

  useEffect(() => {
    if (!rulesText.trim()) return;
    const timers = new Timers(clock);
    timers.after(round === 0 ? RULES_FIRST_AFTER_MS : everyMs, () => setVisible(true));
    return () => timers.stop();
  }, [rulesText, everyMs, round, clock]);

  return {
    visible,
    dismiss: () => {
      setVisible(false);
      setRound((n) => n + 1);
    },
  };
}
