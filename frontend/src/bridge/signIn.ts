// The sign-in a call is made under. The core counts sign-ins: its count moves on when a sign-out or a sign-in
// of another student finishes (one that fails keeps it) and when the service ends the session, and it refuses
// a call that names a count other than its own, before the call runs, with SIGN_IN_ENDED. Work that writes later than it began (a read that keeps its reply, a queued
// save, a recorder's pieces) captures the count at its beginning and makes its calls under it, so that
// nothing it writes after its student signed out lands in the next student's data.

export const SIGN_IN_ENDED = "that sign-in has ended";

// A count captured when a piece of work began; null when the page did not know one yet, and then the
// work's calls name none and are not checked.
export interface SignIn {
  readonly session: number | null;
}

const SESSION_EXPIRED = "auth-expired";

// The replies that move the count on: the page takes their count whatever it knew before.
const MOVING_COMMANDS: ReadonlySet<string> = new Set(["store_session", "clear_session"]);

// The shell's own commands (event subscriptions, start at login) belong to no student and name no count.
export const isShellCommand = (cmd: string) => cmd.startsWith("plugin:");

export function isSessionCount(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

// A call refused because the sign-in it was made under has ended: dropped quietly by whoever made it,
// never shown to the student who is signed in now and never tried again under the new sign-in.
export function isEndedSignIn(reason: unknown): boolean {
  return reason instanceof Error && reason.message === SIGN_IN_ENDED;
}

// The count as this page load knows it: unknown at load, taken from the first reply that carries one,
// and from every reply of a sign-in or sign-out.
export class SessionCount {
  private current: number | null = null;

  now(): number | null {
    return this.current;
  }

  // The service ended the session, and the core its sign-in with it: the page takes the next count from the
  // next reply. Work captured under the ended one stays refused.
  heard(event: string): void {
    if (event === SESSION_EXPIRED) this.current = null;
  }

  learn(cmd: string, session: unknown): void {
    if (!isSessionCount(session)) return;
    if (this.current === null || MOVING_COMMANDS.has(cmd)) this.current = session;
  }

  // The count a call names: the captured one it was made under, else the current one; none for the shell's
  // own commands.
  named(cmd: string, under: SignIn | undefined): number | null {
    if (isShellCommand(cmd)) return null;
    return under === undefined ? this.current : under.session;
  }
}
