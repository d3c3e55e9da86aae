// Changing the password while signed in, or sending a reset link to the account's address.
import { useEffect, useState, type FormEvent } from "react";
import { useSession } from "../../app/SessionProvider";
import * as core from "../../bridge/core";
import { APIRoutes } from "../../services/apiRoutes";
import { api } from "../../services/runtime";
import { Button, Card, Field, Notice } from "../../ui/controls";
import { MIN_PASSWORD_LENGTH } from "../PasswordReset";
import { SettingsFrame } from "./SettingsFrame";

function messageOf(reason: unknown): string {
  return reason instanceof Error && reason.name === "ApiError" ? reason.message : "We couldn't reach the service. Please try again.";
}

export default function Password() {
  const { session } = useSession();
  const [online, setOnline] = useState(true);
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [repeat, setRepeat] = useState("");
  const [result, setResult] = useState<{ tone: "success" | "error"; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const [linkSent, setLinkSent] = useState<string | null>(null);

  useEffect(() => {
    core.getNetworkState().then((state) => setOnline(state.isOnline), () => setOnline(true));
  }, []);

  async function change(event: FormEvent) {
    event.preventDefault();
    setBusy(true);
    setResult(null);
    try {
      await api(APIRoutes.changePassword(), { method: "PATCH", body: { currentPassword: current, newPassword: next } });
      setResult({ tone: "success", text: "Your password has been changed." });
      setCurrent("");
      setNext("");
      setRepeat("");
    } catch (reason) {
      setResult({ tone: "error", text: messageOf(reason) });
    } finally {
      setBusy(false);
    }
  }

  async function sendLink() {
    if (!session) return;
    try {
      await api(APIRoutes.passwordResetRequest(), { method: "POST", body: { email: session.user.email } });
      setLinkSent(`A reset link is on its way to ${session.user.email}.`);
    } catch (reason) {
      setLinkSent(messageOf(reason));
    }
  }

  const valid = current.length > 0 && next.length >= MIN_PASSWORD_LENGTH && next === repeat;
  return (
    <SettingsFrame title="Password">
      {!online && <Notice tone="warning">You're offline. Changing your password needs a connection.</Notice>}
      <Card title="Change password">
        {result && <Notice tone={result.tone}>{result.text}</Notice>}
        <form className="stack narrow" onSubmit={(event) => void change(event)} noValidate>
          <Field label="Current password" type="password" autoComplete="current-password" value={current} onChange={(e) => setCurrent(e.target.value)} />
          <Field label="New password" type="password" autoComplete="new-password" hint={`At least ${MIN_PASSWORD_LENGTH} characters.`}
            value={next} onChange={(e) => setNext(e.target.value)} />
          <Field label="Repeat the new password" type="password" autoComplete="new-password" value={repeat}
            onChange={(e) => setRepeat(e.target.value)} error={repeat && repeat !== next ? "The passwords differ" : null} />
          <div>
            <Button type="submit" variant="primary" disabled={!online || busy || !valid}>
              {busy ? "Saving…" : "Change password"}
            </Button>
          </div>
        </form>
      </Card>
      <Card title="Forgot your current password?">
        <p className="muted">We can send a reset link to the e-mail address of your account.</p>
        {linkSent && <p role="status">{linkSent}</p>}
        <div>
          <Button disabled={!online} onClick={() => void sendLink()}>
            Send reset link
          </Button>
        </div>
      </Card>
    </SettingsFrame>
  );
}
