// A form's action: runs one piece of work at a time, keeps whether it is running and the text of its
// failure for the form to show.
import { useState, type FormEvent } from "react";
import { ApiError } from "../services/http";

export const UNREACHABLE_TEXT = "We couldn't reach the service. Please try again.";

// The service's own message for a refusal it explained; a calm generic text for anything else.
export function serviceMessage(reason: unknown): string {
  return reason instanceof ApiError ? reason.message : UNREACHABLE_TEXT;
}

export function useAction(describe: (reason: unknown) => string = serviceMessage) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  async function run(work: () => Promise<void>): Promise<void> {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (reason) {
      setError(describe(reason));
    } finally {
      setBusy(false);
    }
  }
  // For a form's onSubmit: no page reload, then the work.
  const submit = (work: () => Promise<void>) => (event: FormEvent) => {
    event.preventDefault();
    void run(work);
  };
  return { busy, error, run, submit };
}
