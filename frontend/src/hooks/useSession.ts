// The session of the page as every view reads it; the app's SessionProvider loads it, keeps it and signs
// it out.
import { createContext, useContext } from "react";
import type { Session } from "../services/session";

export interface SessionState {
  loading: boolean;
  session: Session | null;
  // The student signed out on this page (rather than the session running out).
  signedOut: boolean;
  // Keeps the record the page built or changed, stored through the core.
  store(session: Session): Promise<void>;
  // Sends what is queued, names what stays unsent and lets the student stay: true once signed out, the
  // sign-in page shown.
  signOut(): Promise<boolean>;
  reload(): Promise<void>;
  // Work the student's sign-out must end before the core wipes their data (the exam's recorders): a
  // sign-out the student goes ahead with awaits each stop registered here before it tells the core.
  // Answers the release of the registration.
  stopAtSignOut(stop: () => Promise<void>): () => void;
}

export const SessionContext = createContext<SessionState | null>(null);

export function useSession(): SessionState {
  const state = useContext(SessionContext);
  if (!state) throw new Error("useSession outside SessionProvider");
  return state;
}

// The registration of a stop at the sign-out, for a hook that also runs where no sign-out can happen (a
// view tested on its own): null there.
export function useStopAtSignOut(): SessionState["stopAtSignOut"] | null {
  return useContext(SessionContext)?.stopAtSignOut ?? null;
}
