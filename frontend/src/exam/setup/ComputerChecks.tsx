// The computer checks of the set-up beside the camera and microphone: screen recording, keyboard control,
// location and the programs and monitors in use, each row with its state and what the student can do.
import type { ReactNode } from "react";
import type { ProhibitedScan } from "../useProhibitedScan";
import { Badge, Button, Card } from "../../ui/controls";
import type { LocationCheckApi } from "./useLocationCheck";
import type { AccessibilityCheckApi, ScreenCheckApi } from "./usePermissionChecks";

// "todo" is a check that waits for the student to begin it: nothing has gone wrong yet, so it is not
// shown as an error.
type RowState = "passed" | "working" | "todo" | "blocked";

const BADGE: Record<RowState, { tone: "info" | "success" | "warning" | "error" | undefined; label: string }> = {
  passed: { tone: "success", label: "Ready" },
  working: { tone: undefined, label: "Checking" },
  todo: { tone: "info", label: "To do" },
  blocked: { tone: "error", label: "Action needed" },
};

function Row({ title, state, detail, action }: { title: string; state: RowState; detail: ReactNode; action?: ReactNode }) {
  return (
    <li>
      <div className="item-main">
        <span className="item-title">{title}</span>
        <span className="small muted">{detail}</span>
      </div>
      {action}
      <Badge tone={BADGE[state].tone}>{BADGE[state].label}</Badge>
    </li>
  );
}

function ScreenRow({ check }: { check: ScreenCheckApi }) {
  const { state } = check;
  switch (state.step) {
    case "checking":
      return <Row title="Screen recording" state="working" detail="Checking the permission." />;
    case "no-permission":
      return (
        <Row
          title="Screen recording"
          state="blocked"
          detail="Allow screen recording for this app. This row updates by itself."
          action={<Button size="small" onClick={check.requestPermission}>Allow screen recording</Button>}
        />
      );
    case "testing":
      return (
        <Row
          title="Screen recording"
          state="working"
          detail="Making a 5-second test recording. If your desktop asks which screen to share, choose your whole screen and let it remember the choice: the exam then starts without asking."
        />
      );
    case "passed":
      return <Row title="Screen recording" state="passed" detail="The test recording worked." />;
    case "test-failed":
      return (
        <Row
          title="Screen recording"
          state="blocked"
          detail={`The test recording failed: ${state.error}`}
          action={<Button size="small" onClick={check.retry}>Test again</Button>}
        />
      );
  }
}

function LocationRow({ check }: { check: LocationCheckApi }) {
  const { state } = check;
  const again = (label: string) => <Button size="small" onClick={check.verify}>{label}</Button>;
  switch (state.step) {
    case "to-verify":
      return (
        <Row
          title="Location and network adapters"
          state="todo"
          detail="Your position and the Wi-Fi and Bluetooth adapters are checked once before the start."
          action={<Button size="small" variant="primary" onClick={check.verify}>Check location</Button>}
        />
      );
    case "verifying":
      return <Row title="Location and network adapters" state="working" detail="Checking your position and adapters." />;
    case "verified":
      return <Row title="Location and network adapters" state="passed" detail={check.fix ? "Adapters and position found." : "Adapters found."} />;
    case "denied":
    case "failed":
      return <Row title="Location and network adapters" state="blocked" detail={state.message} action={again("Check again")} />;
  }
}

export function ComputerChecks({
  screen,
  accessibility,
  location,
  scan,
}: {
  screen: ScreenCheckApi | null;
  accessibility: AccessibilityCheckApi | null;
  location: LocationCheckApi | null;
  scan: ProhibitedScan;
}) {
  const names = [...new Set(scan.processes.map((process) => process.name))];
  return (
    <Card title="This computer">
      <ul className="list">
        {screen && <ScreenRow check={screen} />}
        {accessibility &&
          (accessibility.granted ? (
            <Row title="Keyboard control" state="passed" detail="Allowed." />
          ) : (
            <Row
              title="Keyboard control"
              state="blocked"
              detail="The exam blocks shortcuts that leave the exam. Allow keyboard control for this app. This row updates by itself."
              action={<Button size="small" onClick={accessibility.requestPermission}>Allow keyboard control</Button>}
            />
          ))}
        {location && <LocationRow check={location} />}
        {names.length === 0 ? (
          <Row title="Other programs" state="passed" detail="No program that is not allowed is open." />
        ) : (
          <Row
            title="Other programs"
            state="blocked"
            detail={`Close these programs: ${names.join(", ")}.`}
            action={
              <Button size="small" variant="danger" onClick={() => void scan.closeAll().catch(() => undefined)}>
                Close them all
              </Button>
            }
          />
        )}
        {scan.monitorCount > 1 ? (
          <Row title="Monitors" state="blocked" detail={`${scan.monitorCount} monitors are connected. Disconnect all but one.`} />
        ) : (
          <Row title="Monitors" state="passed" detail="One monitor." />
        )}
      </ul>
    </Card>
  );
}
