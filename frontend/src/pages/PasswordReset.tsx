// Password reset: ask for a link, or, with the link's token, choose a new password.
import { useState } from "react";
import { Link, useSearchParams } from "react-router";
import { useAction } from "../hooks/useAction";
import { APIRoutes } from "../services/apiRoutes";
import { handleApiResponse } from "../services/http";
import { Button, Field, Notice } from "../ui/controls";
import { AuthFrame, BackToSignIn } from "./AuthFrame";

export const MIN_PASSWORD_LENGTH = 8;

async function post(url: string, body: unknown): Promise<void> {
  await handleApiResponse(await fetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) }));
}

function RequestLink() {
  const [email, setEmail] = useState("");
  const [sent, setSent] = useState(false);
  const { busy, error, submit } = useAction();
  const request = async () => {
    await post(APIRoutes.passwordResetRequest(), { email: email.trim() });
    setSent(true);
  };
  return (
    <AuthFrame title="Reset your password" intro="We'll send a reset link to the e-mail address of your account.">
      {sent && <Notice tone="success">If the address is registered, a reset link is on its way. Check your inbox.</Notice>}
      {error && <Notice tone="error">{error}</Notice>}
      <form className="stack" onSubmit={submit(request)} noValidate>
        <Field label="E-mail" type="email" autoComplete="email" required value={email} onChange={(e) => setEmail(e.target.value)} />
        <Button type="submit" variant="primary" disabled={busy || !email}>
          {busy ? "Sending…" : "Send reset link"}
        </Button>
      </form>
      <BackToSignIn />
    </AuthFrame>
  );
}

function ChooseNew({ token }: { token: string }) {
  const [password, setPassword] = useState("");
  const [repeat, setRepeat] = useState("");
  const [done, setDone] = useState(false);
  const { busy, error, submit } = useAction();
  const tooShort = password.length > 0 && password.length < MIN_PASSWORD_LENGTH;
  const mismatch = repeat.length > 0 && repeat !== password;
  const choose = async () => {
    if (password.length < MIN_PASSWORD_LENGTH || password !== repeat) return;
    await post(APIRoutes.passwordResetComplete(), { token, password });
    setDone(true);
  };
  if (done) {
    return (
      <AuthFrame title="Password changed">
        <Notice tone="success">Your new password is set.</Notice>
        <Link className="button primary" to="/login">
          Sign in
        </Link>
      </AuthFrame>
    );
  }
  return (
    <AuthFrame title="Choose a new password" intro={`Use at least ${MIN_PASSWORD_LENGTH} characters.`}>
      {error && <Notice tone="error">{error}</Notice>}
      <form className="stack" onSubmit={submit(choose)} noValidate>
        <Field label="New password" name="new-password" type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)}
          error={tooShort ? `At least ${MIN_PASSWORD_LENGTH} characters` : null} />
        <Field label="Repeat the new password" name="repeat-password" type="password" autoComplete="new-password" value={repeat} onChange={(e) => setRepeat(e.target.value)}
          error={mismatch ? "The passwords differ" : null} />
        <Button type="submit" variant="primary" disabled={busy || password.length < MIN_PASSWORD_LENGTH || password !== repeat}>
          {busy ? "Saving…" : "Set new password"}
        </Button>
      </form>
      <BackToSignIn />
    </AuthFrame>
  );
}

export default function PasswordReset() {
  const [params] = useSearchParams();
  const token = params.get("token");
  return token ? <ChooseNew token={token} /> : <RequestLink />;
}
