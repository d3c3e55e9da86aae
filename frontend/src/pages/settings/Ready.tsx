// Prepare this computer for proctored exams: each permission, what it means here, and how to fix it.
import { useCallback, useEffect, useState } from "react";
import { Link, useSearchParams } from "react-router";
import type { PermissionId } from "../../bridge/commands";
import * as core from "../../bridge/core";
import { useLoad } from "../../hooks/useLoad";
import { locationFix } from "../../exam/location";
import { markComputerReadyChecked } from "../../services/storage";
import { Badge, Button, Card, Notice } from "../../ui/controls";
import { Loaded } from "../../ui/states";
import {
  combinedDeviceState,
  helpText,
  LOCATION_FRESH_MS,
  offersAllow,
  offersRestart,
  ROWS,
  safeNextPath,
  STATE_TEXT,
  stateTone,
  type RowState,
} from "./readiness";
import { SettingsFrame } from "./SettingsFrame";

async function webViewState(name: "camera" | "microphone"): Promise<PermissionState | "unknown"> {
  try {
    return (await navigator.permissions.query({ name: name as PermissionName })).state;
  } catch {
    return "unknown";
  }
}

let lastLocation: { ok: boolean; at: number } | null = null;

// The same fix the exam takes: the web view's own position first, the service's estimate after it.
async function locationState(force: boolean): Promise<core.ReadinessState> {
  if (!force && lastLocation && Date.now() - lastLocation.at < LOCATION_FRESH_MS) return lastLocation.ok ? "ready" : "unknown";
  let ok = false;
  try {
    await locationFix();
    ok = true;
  } catch {
    ok = false;
  }
  lastLocation = { ok, at: Date.now() };
  return ok ? "ready" : "unknown";
}

type Rows = Record<PermissionId, RowState>;

async function checkRows(force: boolean): Promise<Rows> {
  const [ready, camera, microphone, location] = await Promise.all([
    core.checkComputerReady(),
    webViewState("camera"),
    webViewState("microphone"),
    locationState(force),
  ]);
  return {
    camera: combinedDeviceState(ready.camera, camera),
    microphone: combinedDeviceState(ready.microphone, microphone),
    screen: ready.screen,
    keyboard: ready.keyboard,
    location,
  };
}

function ignoreFailure(work: Promise<void>): Promise<void> {
  return work.catch((reason: unknown) => console.error("[ready] action failed:", reason instanceof Error ? reason.message : reason));
}

export default function Ready() {
  const [params] = useSearchParams();
  const next = safeNextPath(params.get("next"));
  const [round, setRound] = useState(0);
  const load = useLoad(() => checkRows(round > 0), [round]);
  const checkAgain = useCallback(() => setRound((n) => n + 1), []);
  const allReady = load.data !== undefined && Object.values(load.data).every((state) => state === "ready");

  useEffect(() => {
    if (allReady) markComputerReadyChecked();
  }, [allReady]);

  async function allowDevice(row: "camera" | "microphone") {
    try {
      const stream = await navigator.mediaDevices.getUserMedia(row === "camera" ? { video: true } : { audio: true });
      stream.getTracks().forEach((track) => track.stop());
    } catch (reason) {
      console.error("[ready] device refused:", reason instanceof Error ? reason.message : reason);
    }
    checkAgain();
  }

  return (
    <SettingsFrame title="Computer readiness">
      <p className="muted">Proctored exams use your camera, microphone and screen. Check each item before exam day.</p>
      {allReady && <Notice tone="success" title="This computer is ready">You can take proctored exams on it.</Notice>}
      {next && (
        <div>
          <Link className="button primary" to={next} onClick={markComputerReadyChecked}>
            Continue to your exam
          </Link>
        </div>
      )}
      <Card title="Checks" action={<Button size="small" onClick={checkAgain}>Check again</Button>}>
        <Loaded load={load} what="the readiness checks">
          {(rows) => (
            <ul className="list">
              {(Object.keys(ROWS) as PermissionId[]).map((row) => {
                const state = rows[row];
                return (
                  <li key={row}>
                    <div className="item-main">
                      <span className="item-title">{ROWS[row].label}</span>
                      <span className="small muted">{helpText(row, state)}</span>
                    </div>
                    {offersAllow(row, state) && (
                      <Button size="small" onClick={() => void allowDevice(row)}>
                        Allow
                      </Button>
                    )}
                    {state !== "ready" && (
                      <Button size="small" onClick={() => void ignoreFailure(core.openPermissionSettings(row))}>
                        Open settings
                      </Button>
                    )}
                    {offersRestart(state) && (
                      <Button size="small" variant="primary" onClick={() => void ignoreFailure(core.restartApp())}>
                        Restart app
                      </Button>
                    )}
                    <Badge tone={stateTone(state)}>{STATE_TEXT[state]}</Badge>
                  </li>
                );
              })}
            </ul>
          )}
        </Loaded>
      </Card>
    </SettingsFrame>
  );
}
