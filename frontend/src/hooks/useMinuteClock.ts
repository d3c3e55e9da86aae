// The time for views whose content depends on it (what is open, what is still upcoming, how long an attempt
// still runs); a view that reads with it as an input reads again each time it moves on. An idle page wakes
// the computer only when what it shows can change.
import { useEffect, useState } from "react";

const MINUTE_MS = 60_000;
// The longest wait a timer takes; a later moment is waited for in steps of it.
const LONGEST_TIMER_MS = 2_147_483_647;

// Moved on once a minute while `ticking`: a view with nothing on screen that the minute changes passes false.
export function useMinuteClock(ticking = true): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    if (!ticking) return;
    const timer = setInterval(() => setNow(Date.now()), MINUTE_MS);
    return () => clearInterval(timer);
  }, [ticking]);
  return now;
}

// Moved on just after `next` (milliseconds since the epoch), the next moment at which the view changes, and
// at no other time; never while it is null.
export function useClockUntil(next: number | null): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    if (next === null || now > next) return;
    const timer = setTimeout(() => setNow(Date.now()), Math.min(Math.max(next - Date.now(), 0) + 1, LONGEST_TIMER_MS));
    return () => clearTimeout(timer);
  }, [next, now]);
  return now;
}
