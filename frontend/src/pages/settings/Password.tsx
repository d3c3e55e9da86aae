// Changing the password while signed in, or sending a reset link to the account's address.
import { useState } from "react";
import { useSession } from "../../hooks/useSession";
import { useNetworkState } from "../../hooks/useNetworkState";
import { useAction } from "../../hooks/useAction";
import { APIRoutes } from "../../services/apiRoutes";
import { api } from "../../services/runtime";
import { Button, Card, Field, Notice } from "../../ui/controls";
import { MIN_PASSWORD_LENGTH } from "../PasswordReset";
import { SettingsFrame } from "./SettingsFrame";

export default function Password() {
  const { session } = useSession();
  const { isOnline: online } = useNetworkState();
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [repeat, setRepeat] = useState("");
  const [changed, setChanged] = useState(false);
  const [linkSent, setLinkSent] = useState<string | null>(null);
  const change = useAction();
  const link = useAction();

  const changePassword = async () => {
    setChanged(false);
    await api(APIRoutes.changePassword(), { method: "PATCH", body: { currentPassword: current, newPassword: next } });
    setChanged(true);
    setCurrent("");
    setNext("");
    setRepeat("");
  };

  const sendLink = () =>
    link.run(async () => {
      if (!session) return;
      await api(APIRoutes.passwordResetRequest(), { method: "POST", body: { email: session.user.email } });
      setLinkSent(`A reset link is on its way to ${session.user.email}.`);
    });

  const valid = current.length > 0 && next.length >= MIN_PASSWORD_LENGTH && next === repeat;
  return (
    <SettingsFrame title="Password">
      {!online && <Notice tone="warning">You're offline. Changing your password needs a connection.</Notice>}
      <Card title="Change password">
        {changed && <Notice tone="success">Your password has been changed.</Notice>}
        {change.error && <Notice tone="error">{change.error}</Notice>}
        <form className="stack narrow" onSubmit={change.submit(changePassword)} noValidate>
          <Field label="Current password" type="password" autoComplete="current-password" value={current} onChange={(e) => setCurrent(e.target.value)} />
          <Field label="New password" type="password" autoComplete="new-password" hint={`At least ${MIN_PASSWORD_LENGTH} characters.`}
            value={next} onChange={(e) => setNext(e.target.value)} />
          <Field label="Repeat the new password" type="password" autoComplete="new-password" value={repeat}
            onChange={(e) => setRepeat(e.target.value)} error={repeat && repeat !== next ? "The passwords differ" : null} />
          <div>
            <Button type="submit" variant="primary" disabled={!online || change.busy || !valid}>
              {change.busy ? "Saving…" : "Change password"}
            </Button>
          </div>
        </form>
      </Card>
      <Card title="Forgot your current password?">
        <p className="muted">We can send a reset link to the e-mail address of your account.</p>
        {linkSent && <p role="status">{linkSent}</p>}
        {link.error && <Notice tone="error">{link.error}</Notice>}
        <div>
          <Button disabled={!online || link.busy} onClick={() => void sendLink()}>
            Send reset link
          </Button>
        </div>
      </Card>
    </SettingsFrame>
  );
}
