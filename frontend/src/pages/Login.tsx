// Sign-in with e-mail and password.
import { useRef, useState } from "react";
import { Link, useNavigate, useSearchParams } from "react-router";
import { useSession } from "../hooks/useSession";
import * as core from "../services/core";
import { useAction } from "../hooks/useAction";
import { APIRoutes } from "../services/apiRoutes";
import { readBoundedJson } from "../services/boundedReply";
import { isDiskFull } from "../services/diskFull";
import { REQUEST_TIMEOUT_MS } from "../services/http";
import { returnPathOr, sessionFromSignIn } from "../services/session";
import { takeSignInNotice } from "../services/storage";
import { Button, Field, Notice } from "../ui/controls";
import { AuthFrame } from "./AuthFrame";
import { ReturningWork } from "./ReturningWork";
import { answeredFailure, SIGN_IN_TOLD, SignInFailed, unansweredFailure } from "./signInFailed";

export { INVALID_CREDENTIALS } from "./signInFailed";

// The core's answer when the computer's keyring would not save the sign-in (locked, read-only, out of room).
const KEYRING_REFUSED = "keychain store: ";
const KEYRING_REFUSED_TEXT =
  "This computer's keyring wouldn't save your sign-in, so you aren't signed in. Unlock the keyring, or free some disk space if the disk is full, then sign in again.";

// What the student is told of a sign-in that failed: a full disk keeps a student out as surely as a wrong
// password, and only freeing space lets them in, so it is never told as a connection to check.
export function signInFailure(reason: unknown): string {
  if (!(reason instanceof Error)) return SIGN_IN_TOLD.unreachable;
  if (reason instanceof SignInFailed) return SIGN_IN_TOLD[reason.trouble];
  if (reason.message.startsWith(KEYRING_REFUSED)) return KEYRING_REFUSED_TEXT;
  if (isDiskFull(reason.message))
    return "This computer's disk is too full to sign you in. Free some disk space, then sign in again.";
  return SIGN_IN_TOLD.unreachable;
}

const NOTICE_TEXT = {
  expired: "Your session has ended. Please sign in again.",
  keychain: "We couldn't open this computer's keyring, so you were signed out. Please sign in again.",
} as const;

// The request of the sign-in page; answers the service's JSON answer or throws a SignInFailed that says why:
// "Invalid credentials" only when the service refused what was sent.
export async function signIn(email: string, password: string, fetchImpl: typeof fetch = fetch, timeoutMs = REQUEST_TIMEOUT_MS): Promise<unknown> {
  let deviceFingerprint: unknown;
  try {
    deviceFingerprint = await core.getDeviceFingerprint();
  } catch {
    deviceFingerprint = undefined; // the request goes without it
  }
  const body: Record<string, unknown> = { email, password, clientType: "desktop" };
  if (deviceFingerprint !== undefined && deviceFingerprint !== null) body.deviceFingerprint = deviceFingerprint;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  let response: Response;
  try {
    response = await fetchImpl(APIRoutes.login(), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      signal: controller.signal,
    });
  } catch (reason) {
    throw await unansweredFailure(reason, controller.signal.aborted);
  } finally {
    clearTimeout(timer);
  }
  if (!response.ok) throw answeredFailure(response.status);
  return readBoundedJson(response);
}

export default function Login() {
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const { store, session } = useSession();
  // The guard sends a signed-in account of another role back here.
  const notStudent = session !== null && session.user.role !== "student";
  const [notice] = useState(takeSignInNotice);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const { busy, error, submit } = useAction(signInFailure);

  const passwordField = useRef<HTMLInputElement>(null);

  const signInAndGo = async () => {
    try {
      const answer = await signIn(email.trim(), password);
      await store(sessionFromSignIn(answer, new Date()));
    } catch (reason) {
      // The button was disabled under the focus while signing in: the focus goes back to the password
      // to type again, with the error announced.
      passwordField.current?.focus();
      passwordField.current?.select();
      throw reason;
    }
    navigate(returnPathOr(params.get("callbackUrl")), { replace: true });
  };

  return (
    <AuthFrame title="Sign in" intro="Use the e-mail and password of your institution account.">
      {notice && <Notice tone="warning">{NOTICE_TEXT[notice]}</Notice>}
      {notStudent && <Notice tone="warning">Ovaro Student is for students. Please sign in with a student account.</Notice>}
      {error && <Notice tone="error">{error}</Notice>}
      <form className="stack" onSubmit={submit(signInAndGo)} noValidate>
        <Field
          label="E-mail"
          type="email"
          name="email"
          autoComplete="username"
          autoFocus
          required
          value={email}
          onChange={(e) => setEmail(e.target.value)}
        />
        <Field
          ref={passwordField}
          label="Password"
          type="password"
          name="password"
          autoComplete="current-password"
          required
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        <Button type="submit" variant="primary" disabled={busy || !email || !password}>
          {busy ? "Signing in…" : "Sign in"}
        </Button>
        {busy && <ReturningWork />}
      </form>
      <p className="small">
        <Link to="/password-reset">Forgot your password?</Link>
      </p>
    </AuthFrame>
  );
}
