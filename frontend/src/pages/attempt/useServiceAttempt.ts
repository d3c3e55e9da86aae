// The exam page's part in resuming an attempt the service holds in progress: fetched once per page and
// attempt id, then the stored attempt is read again and the phase rule turns the page to the exam.
import { useEffect, useRef, useState } from "react";
import { resumeFromService, serviceAttemptToResume } from "../../exam/resume";

type Json = Record<string, unknown>;

// Whether the page is fetching such an attempt now. A fetch that fails (offline, the service away)
// leaves the set-up in view; the core then refuses to start a second attempt beside the service's.
export function useServiceAttempt(assessment: Json | null | undefined, attempt: Json | null | undefined, reloadAttempt: () => void): boolean {
  const toResume = assessment === undefined || attempt === undefined ? null : serviceAttemptToResume(assessment, attempt);
  const tried = useRef(new Set<string>());
  const [resuming, setResuming] = useState<string | null>(null);
  useEffect(() => {
    if (!toResume || tried.current.has(toResume)) return;
    tried.current.add(toResume);
    setResuming(toResume);
    resumeFromService(toResume)
      .then((resumed) => {
        if (resumed) reloadAttempt();
      })
      .catch((reason: unknown) =>
        console.warn("[attempt] the attempt in progress at the service was not fetched:", reason instanceof Error ? reason.message : reason),
      )
      .finally(() => setResuming(null));
  }, [toResume, reloadAttempt]);
  return resuming !== null;
}
