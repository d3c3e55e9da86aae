// Loading the session when a page starts: read the stored record, renew it when it is about to end, and
// decide whether the student counts as signed in.
import { setSignInNotice, type SignInNotice } from "./storage";
import { isSignedIn, needsRefresh, parseSession, type Session } from "./session";

export interface SessionCore {
  getSession(): Promise<string | null>;
  getAuthHeaders(failedToken?: string): Promise<Record<string, string>>;
}

export interface LoadedSession {
  session: Session | null;
  notice: SignInNotice | null;
}

function errorText(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

// Renews through the core. Answers the record to keep, or null when the core says the session is over.
export async function refreshSession(core: SessionCore, session: Session): Promise<Session | null> {
  let headers: Record<string, string>;
  try {
    headers = await core.getAuthHeaders(session.tokens.accessToken);
  } catch {
    // The renewal could not be made now (offline, service down): the session stays as it was.
    return session;
  }
  if (!("Authorization" in headers)) return null;
  return parseSession(await core.getSession()) ?? session;
}

export async function loadSession(core: SessionCore, nowMs: number): Promise<LoadedSession> {
  try {
    let session = parseSession(await core.getSession());
    if (session && needsRefresh(session, nowMs)) {
      session = await refreshSession(core, session);
      if (session === null) {
        setSignInNotice("expired");
        return { session: null, notice: "expired" };
      }
    }
    return { session: isSignedIn(session) ? session : null, notice: null };
  } catch (reason) {
    const text = errorText(reason);
    if (text.includes("keychain_unavailable")) {
      setSignInNotice("keychain");
      return { session: null, notice: "keychain" };
    }
    console.error("[Auth] Failed to load session:", text);
    return { session: null, notice: null };
  }
}
