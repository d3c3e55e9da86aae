// About this app: version and updates, start at login, and the background sending of saved work.
import { useEffect, useState } from "react";
import { useUpdateStatus } from "../../hooks/useUpdateStatus";
import * as core from "../../services/core";
import { formatDateTime } from "../../format/dates";
import { useEvent } from "../../hooks/useEvent";
import { useRead } from "../../hooks/useRead";
import { Badge, Button, Card, Notice } from "../../ui/controls";
import { RichText } from "../../ui/RichText";
import { SettingsFrame } from "./SettingsFrame";

function UpdatesCard() {
  const { version, status, installing, install, check, checking, checkError } = useUpdateStatus();
  return (
    <Card title="Version and updates">
      <dl className="definition">
        <dt>Installed version</dt>
        <dd data-testid="installed-version">{version ?? "…"}</dd>
        <dt>Latest version</dt>
        <dd>{status.latest_version ?? "—"}</dd>
      </dl>
      {checkError && <Notice tone="error">{checkError}</Notice>}
      {status.update_available ? (
        <>
          <Notice tone="info" title={`Version ${status.latest_version ?? ""} is ready to install`}>
            The app restarts to finish the update. Don't install during an exam.
          </Notice>
          {status.release_notes && <RichText markdown={status.release_notes} />}
        </>
      ) : (
        status.latest_version && <p className="muted">You're up to date.</p>
      )}
      <div className="row">
        <Button disabled={checking} onClick={() => void check()}>
          {checking ? "Checking…" : "Check for updates"}
        </Button>
        {status.update_available && (
          <Button variant="primary" disabled={installing} onClick={() => void install()}>
            {installing ? "Installing…" : "Install and restart"}
          </Button>
        )}
      </div>
    </Card>
  );
}

function AutostartCard() {
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    core.isAutostartEnabled().then(setEnabled, () => setError("We couldn't read this setting."));
  }, []);
  async function toggle(on: boolean) {
    setBusy(true);
    setError(null);
    try {
      await (on ? core.enableAutostart() : core.disableAutostart());
    } catch (reason) {
      console.error("[autostart] change failed:", reason instanceof Error ? reason.message : reason);
      setError("We couldn't change this setting.");
    }
    try {
      setEnabled(await core.isAutostartEnabled());
    } catch {
      setEnabled(null);
    }
    setBusy(false);
  }
  return (
    <Card title="Start at login">
      <label className="switch">
        <input
          type="checkbox"
          id="autostart"
          checked={enabled === true}
          disabled={enabled === null || busy}
          onChange={(event) => void toggle(event.target.checked)}
        />
        <span>Start Ovaro Student in the background when I log in, so saved work keeps being sent</span>
      </label>
      {error && <Notice tone="error">{error}</Notice>}
    </Card>
  );
}

function BackgroundCard() {
  const { value, failed, refresh } = useRead<core.BackgroundStatus | null>(core.getBackgroundStatus, null);
  // The core tells of every change of what waits; nothing is read on a timer.
  useEvent("background-status", () => void refresh());
  const [sending, setSending] = useState(false);
  async function sendNow() {
    setSending(true);
    try {
      await core.syncNow();
    } catch (reason) {
      console.error("[background] send now failed:", reason instanceof Error ? reason.message : reason);
    }
    await refresh();
    setSending(false);
  }
  return (
    <Card title="Background sending">
      {failed || value === null ? (
        failed ? (
          <Notice tone="error">The background sending status is not available right now.</Notice>
        ) : (
          <p className="muted">Checking…</p>
        )
      ) : (
        <dl className="definition">
          <dt>Status</dt>
          <dd>{value.running ? <Badge tone="success">Running</Badge> : <Badge>Stopped</Badge>}</dd>
          <dt>Waiting to send</dt>
          <dd>{value.waiting}</dd>
          <dt>Last sent</dt>
          <dd>{value.lastSentAt ? formatDateTime(value.lastSentAt) : "—"}</dd>
        </dl>
      )}
      <div>
        <Button disabled={sending} onClick={() => void sendNow()}>
          {sending ? "Sending…" : "Send now"}
        </Button>
      </div>
    </Card>
  );
}

export default function About() {
  return (
    <SettingsFrame title="About">
      <UpdatesCard />
      <AutostartCard />
      <BackgroundCard />
    </SettingsFrame>
  );
}
