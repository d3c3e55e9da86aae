// The time for views whose content depends on it (what is open, what is still upcoming), moved on once a
// minute; a view that reads with it as an input reads again each minute.
import { useEffect, useState } from "react";

const MINUTE_MS = 60_000;

export function useMinuteClock(): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), MINUTE_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}
