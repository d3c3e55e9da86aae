// The dashboard's readiness card: camera and microphone as the web view sees them (as the readiness page
// shows them), screen recording, keyboard control and the free space of the system disk and of the disk the
// exams record to, from the core. A result stays fresh for
// a minute, but an opening of the camera or microphone anywhere in the window shows at once.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { Link } from "react-router";
import { useDeviceTries } from "../hooks/useDeviceTries";
import * as core from "../services/core";
import { Badge, Button, Card } from "../ui/controls";
import { Spinner } from "../ui/states";
import { READINESS_FRESH_MS } from "./dashboardData";
import { devicesNow, diskRoom, readDevices, STATE_TEXT, stateTone, tryDevices, type DeviceReading, type RowState } from "./settings/readiness";

type Check = boolean | null; // null: unknown

interface Readiness {
  devices: DeviceReading;
  screen: Check;
  keyboard: Check;
  systemDiskMb: number | null;
  dataDiskMb: number | null;
  at: number;
}

let lastResult: Readiness | null = null;

async function settle<T>(work: Promise<T>, fallback: T): Promise<T> {
  try {
    return await work;
  } catch {
    return fallback;
  }
}

async function checkAll(): Promise<Readiness> {
  const [devices, screen, keyboard, systemDiskMb, dataDiskMb] = await Promise.all([
    readDevices(),
    settle(core.checkScreenRecordingPermission(), null),
    settle(core.checkAccessibilityPermission(), null),
    settle(core.checkDiskSpace(), null),
    settle(core.checkDataDiskSpace(), null),
  ]);
  return { devices, screen, keyboard, systemDiskMb, dataDiskMb, at: Date.now() };
}

function Row({ label, detail, action, badge }: { label: string; detail: string; action?: ReactNode; badge: ReactNode }) {
  return (
    <li>
      <div className="item-main">
        <span className="item-title">{label}</span>
        <span className="small muted">{detail}</span>
      </div>
      {action}
      {badge}
    </li>
  );
}

// ok: true ready, false needs the student, null not known (yet).
function CheckBadge({ ok }: { ok: boolean | null }) {
  return <Badge tone={ok === null ? undefined : ok ? "success" : "warning"}>{ok === null ? "Unknown" : ok ? "Ready" : "Needs attention"}</Badge>;
}

// Camera and microphone in the words the readiness page uses for the same state.
function DeviceBadge({ state }: { state: RowState }) {
  return <Badge tone={stateTone(state)}>{STATE_TEXT[state]}</Badge>;
}

const DEVICE_TEXT: Record<RowState, string> = {
  ready: "Allowed",
  notAsked: "You'll be asked when an exam starts",
  notAllowed: "Blocked in this app",
  blocked: "Blocked in this app",
  missing: "None connected",
  busy: "In use by another app",
  stale: "Restart the app to use it",
  restart: "Restart the app to use it",
  unknown: "Checked when an exam starts",
};

export function ReadinessCard() {
  const [result, setResult] = useState<Readiness | null>(lastResult);
  const tries = useDeviceTries();
  const refresh = useCallback(async (force: boolean) => {
    if (!force && lastResult && Date.now() - lastResult.at < READINESS_FRESH_MS) return setResult(lastResult);
    lastResult = await checkAll();
    setResult(lastResult);
  }, []);
  useEffect(() => void refresh(false), [refresh]);

  const devices = result && devicesNow(result.devices, tries);
  const disk = result && diskRoom(result.systemDiskMb, result.dataDiskMb);

  async function allow(request: () => Promise<void>) {
    try {
      await request();
    } catch (reason) {
      console.error("[readiness] request failed:", reason instanceof Error ? reason.message : reason);
    }
    await refresh(true);
  }

  async function testDevices() {
    await tryDevices(["camera", "microphone"]);
    await refresh(true);
  }

  return (
    <Card title="Computer readiness" action={<Link to="/settings/ready">Prepare</Link>}>
      {!result || !devices || !disk ? (
        <Spinner label="Checking this computer" />
      ) : (
        <>
          <ul className="list">
            <Row label="Camera" detail={DEVICE_TEXT[devices.camera]} badge={<DeviceBadge state={devices.camera} />} />
            <Row label="Microphone" detail={DEVICE_TEXT[devices.microphone]} badge={<DeviceBadge state={devices.microphone} />} />
            <Row
              label="Screen recording"
              badge={<CheckBadge ok={result.screen} />}
              detail={result.screen ? "Allowed" : result.screen === false ? "Not allowed yet" : "Could not be checked"}
              action={result.screen === false && <Button size="small" onClick={() => void allow(core.requestScreenRecordingPermission)}>Allow</Button>}
            />
            <Row
              label="Keyboard control"
              badge={<CheckBadge ok={result.keyboard} />}
              detail={result.keyboard ? "Allowed" : result.keyboard === false ? "Not allowed yet" : "Could not be checked"}
              action={result.keyboard === false && <Button size="small" onClick={() => void allow(core.requestAccessibilityPermission)}>Allow</Button>}
            />
            <Row
              label="Free disk space"
              badge={<CheckBadge ok={disk.ok} />}
              detail={disk.detail}
            />
          </ul>
          <div className="row">
            <Button size="small" onClick={() => void testDevices()}>
              Test camera and microphone
            </Button>
            <Button size="small" onClick={() => void refresh(true)}>
              Check again
            </Button>
          </div>
        </>
      )}
    </Card>
  );
}
