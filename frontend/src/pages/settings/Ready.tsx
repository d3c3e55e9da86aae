// Prepare this computer for proctored exams: each permission, what it means here, and how to fix it.
import { useCallback, useEffect, useState } from "react";
import { Link, useSearchParams } from "react-router";
import type { PermissionId } from "../../services/core";
import * as core from "../../services/core";
import { useDeviceTries } from "../../hooks/useDeviceTries";
import { useLoad } from "../../hooks/useLoad";
import { locationFix } from "../../exam/location";
import { markComputerReadyChecked } from "../../services/storage";
import { Badge, Button, Card, Notice } from "../../ui/controls";
import { Loaded } from "../../ui/states";
import {
  devicesNow,
  diskRoom,
  helpText,
  LOW_DISK_MB,
  LOCATION_FRESH_MS,
  offersAllow,
  offersRestart,
  readDevices,
  ROWS,
  rowsText,
  rowsToShow,
  safeNextPath,
  STATE_TEXT,
  stateTone,
  tryDevices,
  type DeviceReading,
  type RowState,
} from "./readiness";
import type { DeviceTries } from "../../services/deviceTries";
import { SettingsFrame } from "./SettingsFrame";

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

interface Checked {
  devices: DeviceReading;
  fromCore: Pick<Rows, "screen" | "keyboard" | "location">;
  disk: ReturnType<typeof diskRoom>;
}

const unread = (reason: unknown) => {
  console.error("[ready] free space unread:", failureText(reason));
  return null;
};

async function checkRows(force: boolean): Promise<Checked> {
  const [ready, devices, location, systemMb, dataMb] = await Promise.all([
    core.checkComputerReady(),
    readDevices(),
    locationState(force),
    core.checkDiskSpace().catch(unread),
    core.checkDataDiskSpace().catch(unread),
  ]);
  return { devices, fromCore: { screen: ready.screen, keyboard: ready.keyboard, location }, disk: diskRoom(systemMb, dataMb) };
}

// The rows as they read now: a camera or microphone opened since the check shows how that went.
function rowsNow({ devices, fromCore }: Checked, tries: DeviceTries): Rows {
  return { ...devicesNow(devices, tries), ...fromCore };
}

function failureText(reason: unknown): unknown {
  return reason instanceof Error ? reason.message : reason;
}

function ignoreFailure(work: Promise<void>): Promise<void> {
  return work.catch((reason: unknown) => console.error("[ready] action failed:", failureText(reason)));
}

export default function Ready() {
  const [params] = useSearchParams();
  const next = safeNextPath(params.get("next"));
  // Sent here by an exam's set-up: only what that exam uses.
  const shownRows = rowsToShow(next ? params.get("checks") : null);
  const forOneExam = shownRows.length < Object.keys(ROWS).length;
  const [round, setRound] = useState(0);
  const load = useLoad(() => checkRows(round > 0), [round]);
  const tries = useDeviceTries();
  const checkAgain = useCallback(() => setRound((n) => n + 1), []);
  const rows = load.data && rowsNow(load.data, tries);
  // An exam records to the data folder's disk: too little room there is no computer ready for one.
  const diskShort = load.data?.disk.ok === false;
  const allReady = rows !== undefined && shownRows.every((row) => rows[row] === "ready") && !diskShort;
  // The row whose settings the desktop could not open.
  const [unopened, setUnopened] = useState<PermissionId | null>(null);

  useEffect(() => {
    if (allReady) markComputerReadyChecked();
  }, [allReady]);

  async function allowDevice(row: "camera" | "microphone") {
    await tryDevices([row]);
    checkAgain();
  }

  // Most desktops have no settings program that opens on a page of its own: the student is told where to
  // look instead of a button that seems to do nothing.
  async function openSettings(row: PermissionId) {
    setUnopened(null);
    try {
      await core.openPermissionSettings(row);
    } catch (reason) {
      console.error(`[ready] the ${row} settings could not be opened:`, failureText(reason));
      setUnopened(row);
    }
  }

  return (
    <SettingsFrame title="Computer readiness">
      <p className="muted">
        {forOneExam
          ? `This exam checks ${rowsText(shownRows)} on this computer before it starts.`
          : "Proctored exams use your camera, microphone and screen. Check each item before exam day."}
      </p>
      {allReady &&
        (forOneExam ? (
          <Notice tone="success" title="This computer is ready for this exam">Continue when you are ready.</Notice>
        ) : (
          <Notice tone="success" title="This computer is ready">You can take proctored exams on it.</Notice>
        ))}
      {diskShort && (
        <Notice tone="warning" title="Free some disk space">
          {load.data?.disk.detail}. An exam's recording needs {LOW_DISK_MB / 1024} GB or more.
        </Notice>
      )}
      {next && (
        <div>
          <Link className="button primary" to={next} onClick={markComputerReadyChecked}>
            Continue to your exam
          </Link>
        </div>
      )}
      <Card title="Checks" action={<Button size="small" onClick={checkAgain}>Check again</Button>}>
        <Loaded load={load} what="the readiness checks">
          {() => rows && (
            <ul className="list">
              {shownRows.map((row) => {
                const state = rows[row];
                return (
                  <li key={row}>
                    <div className="item-main">
                      <span className="item-title">{ROWS[row].label}</span>
                      <span className="small muted">{helpText(row, state)}</span>
                      {unopened === row && state !== "ready" && (
                        <Notice tone="info" title="Your desktop's settings did not open">
                          Open the settings from your desktop's menu, then look for the {ROWS[row].label.toLowerCase()} settings.
                        </Notice>
                      )}
                    </div>
                    {offersAllow(row, state) && (
                      <Button size="small" onClick={() => void allowDevice(row)}>
                        Allow
                      </Button>
                    )}
                    {state !== "ready" && (
                      <Button size="small" onClick={() => void openSettings(row)}>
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
