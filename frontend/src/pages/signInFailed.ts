// Why a sign-in request failed, as the service's answer or its silence says it. Only a refused password is
// "Invalid credentials": a student told so while the service is down types a right password again and again,
// and the service's attempt limit then locks them out for nothing.
import * as core from "../services/core";

export const INVALID_CREDENTIALS = "Invalid credentials";

// refused: the service checked the password and said no; limit: too many tries for now; failing: the service
// answered with its own fault; timeout: it did not answer in time; offline: this computer has no network;
// unreachable: online, yet the request never reached the service.
export type SignInTrouble = "refused" | "limit" | "failing" | "timeout" | "offline" | "unreachable";

export class SignInFailed extends Error {
  constructor(
    readonly trouble: SignInTrouble,
    message: string,
  ) {
    super(message);
    this.name = "SignInFailed";
  }
}

// What the student is told of each, with what they can do about it.
export const SIGN_IN_TOLD: Record<SignInTrouble, string> = {
  refused: INVALID_CREDENTIALS,
  limit: "Too many sign-in attempts for now. Wait a few minutes, then try again.",
  failing: "The sign-in service is not working right now, so your password was not checked. Try again in a few minutes.",
  timeout: "The sign-in service did not answer in time, so your password was not checked. Try again in a few minutes.",
  offline: "This computer is offline. Connect to the internet, then sign in.",
  unreachable: "We couldn't sign you in. Check your connection and try again.",
};

// The failure of an answer that is not 2xx. Any other refusal of the request (400, 401, 403 and the like) is the
// service saying no to what was sent.
export function answeredFailure(status: number): SignInFailed {
  if (status === 429) return new SignInFailed("limit", `sign-in limit reached (HTTP ${status})`);
  if (status === 408) return new SignInFailed("timeout", `sign-in timed out (HTTP ${status})`);
  if (status >= 500) return new SignInFailed("failing", `sign-in service failed (HTTP ${status})`);
  return new SignInFailed("refused", INVALID_CREDENTIALS);
}

// The failure of a request that got no answer: its time ran out, this computer is offline (as the core judges
// the network; a question that fails counts as online), or the way to the service is broken.
export async function unansweredFailure(reason: unknown, timedOut: boolean): Promise<SignInFailed> {
  const cause = reason instanceof Error ? reason.message : String(reason);
  if (timedOut) return new SignInFailed("timeout", `sign-in timed out: ${cause}`);
  const online = await core.getNetworkState().then(
    (state) => state.isOnline,
    () => true,
  );
  return new SignInFailed(online ? "unreachable" : "offline", `sign-in not sent: ${cause}`);
}
