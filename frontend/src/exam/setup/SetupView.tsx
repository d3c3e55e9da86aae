// The set-up of "/attempt": for a proctored assessment the computer-ready page once, a waiting view
// while the device is measured, then every check as a blocker until it passes and the start behind the
// declaration; for an unproctored one only the declaration to accept.
import { useEffect, useRef, useState, type RefObject } from "react";
import { Link, Navigate } from "react-router";
import { isComputerReadyChecked } from "../../services/storage";
import { Button, Card, Notice } from "../../ui/controls";
import { Spinner } from "../../ui/states";
import { checkedParts, proctoringOf, settingsOf, type Proctoring } from "../model";
import { DEFAULT_SCAN_PERIOD_MS, useProhibitedScan } from "../useProhibitedScan";
import { carryBaselineOver, type BaselineShot } from "./baseline";
import { BLOCKER_TEXT, blockersOf, needsAccessibility } from "./blockers";
import { ComputerChecks } from "./ComputerChecks";
import { MediaChecks, type MediaCheckState } from "./MediaChecks";
import { DeclarationDialog, DeclarationStart, StartFailureNotice, useDeclaration } from "./StartParts";
import { useDeviceTier } from "./useDeviceTier";
import { useLocationCheck } from "./useLocationCheck";
import { useAccessibilityCheck, useScreenCheck } from "./usePermissionChecks";
import { useStart } from "./useStart";
import "./setup.css";

type Json = Record<string, unknown>;

export interface SetupViewProps {
  assessment: Json;
  // The stored attempt when it is not finished, else null.
  attemptId: string | null;
  onStartRunning: (running: boolean) => void;
}

// The way back is there in every state of the set-up: a student who opened it by mistake leaves without
// starting anything.
function Header({ assessment }: { assessment: Json }) {
  return (
    <div className="page-header">
      <span className="small muted">
        <Link to={`/assessments/view?id=${encodeURIComponent(String(assessment.id))}`}>Back to the assessment</Link>
        {typeof assessment.course_code === "string" && assessment.course_code ? ` · ${assessment.course_code}` : ""}
      </span>
      <h1>{typeof assessment.title === "string" ? assessment.title : "Assessment"}</h1>
      <p className="muted">Before you start</p>
    </div>
  );
}

export function setupPath(assessmentId: string): string {
  return `/attempt?id=${encodeURIComponent(assessmentId)}`;
}

export function SetupView(props: SetupViewProps) {
  const { assessment } = props;
  const proctoring = proctoringOf(assessment.type ?? assessment.assessment_type, settingsOf(assessment));
  const id = String(assessment.id);
  if (!proctoring.anyCheck) return <PlainSetup {...props} />;
  // The readiness page once, showing what this assessment uses of the computer; nothing to show, no page.
  const parts = checkedParts(proctoring);
  if (!isComputerReadyChecked() && parts.length > 0) {
    return <Navigate replace to={`/settings/ready?${new URLSearchParams({ next: setupPath(id), checks: parts.join(",") }).toString()}`} />;
  }
  return <MeasuredSetup {...props} proctoring={proctoring} />;
}

function MeasuredSetup(props: SetupViewProps & { proctoring: Proctoring }) {
  const { proctoring } = props;
  const device = useDeviceTier(proctoring.camera || proctoring.microphone || proctoring.screenCheck);
  if (device.measuring) {
    return (
      <div className="page setup-page">
        <Header assessment={props.assessment} />
        <Card>
          <Spinner label="Measuring this computer for the exam" />
        </Card>
      </div>
    );
  }
  return <CheckedSetup {...props} faceChecksTurnedOff={device.faceChecksTurnedOff} />;
}

const NO_MEDIA: MediaCheckState = { cameraLive: false, micConfirmed: false, baselineSaved: false };

type CheckedSetupProps = SetupViewProps & { proctoring: Proctoring; faceChecksTurnedOff: boolean };

function CheckedSetup({ assessment, attemptId, onStartRunning, proctoring, faceChecksTurnedOff }: CheckedSetupProps) {
  const assessmentId = String(assessment.id);
  const checkId = attemptId ?? assessmentId;
  const [media, setMedia] = useState<MediaCheckState>(NO_MEDIA);
  const [baseline, setBaseline] = useState<BaselineShot | null>(null);
  const screen = useScreenCheck(proctoring.screenCheck);
  const accessibility = useAccessibilityCheck(needsAccessibility(proctoring));
  const location = useLocationCheck(checkId, assessmentId);
  const scan = useProhibitedScan({ enabled: true, periodMs: DEFAULT_SCAN_PERIOD_MS, attemptId: "" });
  const declaration = useDeclaration();
  const [confirming, setConfirming] = useState(false);
  const starting = useStart({
    assessmentId,
    storedAttemptId: attemptId,
    fix: location.fix,
    onRunning: onStartRunning,
    carryOver: baseline ? (startedId) => carryBaselineOver(checkId, baseline, startedId) : undefined,
  });

  const blockers = blockersOf(proctoring, {
    media,
    screen: screen.state,
    accessibilityGranted: accessibility.granted,
    location: location.state,
    prohibitedCount: scan.processes.length,
    monitorCount: scan.monitorCount,
  });

  const startButton = useRef<HTMLButtonElement>(null);
  useStartInViewWhenReady(startButton, blockers.length === 0);

  async function accept() {
    const outcome = await starting.start(blockers.length > 0, declaration.data ?? "");
    if (outcome && !outcome.ok) setConfirming(false);
  }

  return (
    <div className="page setup-page">
      <Header assessment={assessment} />
      {faceChecksTurnedOff && proctoring.camera && (
        <Notice title="Face checks are off on this computer">
          The face detector could not start here. The exam still records your camera, but it won't check that your
          face is in view. This message won't show again.
        </Notice>
      )}
      <div className={proctoring.camera || proctoring.microphone ? "grid-2" : "setup-single"}>
        {(proctoring.camera || proctoring.microphone) && (
          <div className="stack-lg">
            <MediaChecks camera={proctoring.camera} microphone={proctoring.microphone} attemptId={checkId} onChange={setMedia} onBaselineSaved={setBaseline} />
          </div>
        )}
        <div className="stack-lg">
          <ComputerChecks
            screen={proctoring.screenCheck ? screen : null}
            accessibility={needsAccessibility(proctoring) ? accessibility : null}
            location={proctoring.location ? location : null}
            scan={scan}
          />
          <Card title={blockers.length ? "Still to do" : "Ready to start"}>
            {blockers.length > 0 ? (
              <ul className="list" aria-label="Checks still to pass">
                {blockers.map((blocker) => (
                  <li key={blocker} data-blocker={blocker}>
                    <div className="item-main">
                      <span className="item-title">{BLOCKER_TEXT[blocker].title}</span>
                      <span className="small muted">{BLOCKER_TEXT[blocker].body}</span>
                    </div>
                  </li>
                ))}
              </ul>
            ) : (
              <p className="small muted">Every check has passed. The exam opens in full screen when you start.</p>
            )}
            <StartFailureNotice failure={starting.failure} />
            <div className="row">
              <Button ref={startButton} variant="primary" disabled={blockers.length > 0 || starting.busy} onClick={() => setConfirming(true)}>
                Start assessment
              </Button>
            </div>
          </Card>
        </div>
      </div>
      {confirming && (
        <DeclarationDialog markdown={declaration.data} busy={starting.busy} onAccept={() => void accept()} onCancel={() => setConfirming(false)} />
      )}
    </div>
  );
}

// When the last check passes the start button comes into view (in a small window it sits below the
// checks); the focus stays where the student is.
function useStartInViewWhenReady(button: RefObject<HTMLButtonElement | null>, ready: boolean) {
  const wasReady = useRef(ready);
  useEffect(() => {
    if (ready && !wasReady.current) button.current?.scrollIntoView({ block: "nearest" });
    wasReady.current = ready;
  }, [button, ready]);
}

// Unproctored work: no checks, the declaration to accept, then the same start.
function PlainSetup({ assessment, attemptId, onStartRunning }: SetupViewProps) {
  return (
    <div className="page setup-page">
      <Header assessment={assessment} />
      <Card title="Declaration">
        <DeclarationStart assessmentId={String(assessment.id)} storedAttemptId={attemptId} onRunning={onStartRunning} />
      </Card>
    </div>
  );
}
