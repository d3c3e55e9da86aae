// What happens once the service has verified the identity: the session is renewed, marked verified and
// stored, and the student goes on to where they were headed.
import type { SessionCore } from "../services/loadSession";
import { refreshSession } from "../services/loadSession";
import { isSafeReturnPath, parseSession, type Session } from "../services/session";

export const KYC_POLL_MS = 15_000;

// Where to go after enrolment: the way back when it is safe and does not lead here again, else home.
export function afterEnrolmentPath(callbackUrl: string | null): string {
  return isSafeReturnPath(callbackUrl) && !callbackUrl.startsWith("/kyc-verification") ? callbackUrl : "/";
}

// The verified session to store, or null when no session is left (the student signs in again).
export async function verifiedSession(core: SessionCore): Promise<Session | null> {
  const stored = parseSession(await core.getSession());
  if (!stored) return null;
  const renewed = await refreshSession(core, stored);
  if (!renewed) return null;
  return { ...renewed, user: { ...renewed.user, kyc_status: "verified" } };
}

// The enrolment answer: verified now, or still under review.
export function enrolmentVerified(status: number, body: unknown): boolean {
  if (status === 409) return true;
  const fields = (typeof body === "object" && body !== null ? body : {}) as Record<string, unknown>;
  return status >= 200 && status < 300 && fields.kyc_status === "verified";
}
