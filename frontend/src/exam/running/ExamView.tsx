// The exam of "/attempt": a full-window view with the questions, the countdown, the state of the
// proctoring and the submission. It holds the computer's lockdown and recordings while it is open.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { useSession } from "../../hooks/useSession";
import * as core from "../../services/core";
import { useLoad } from "../../hooks/useLoad";
import { STALE_GROUPS } from "../../services/cache";
import { isOnline, staleMarks } from "../../services/runtime";
import { attemptOnce, attemptRulesClosed, saveSubmitSummary } from "../../services/storage";
import type { SubmitFailure } from "../../services/submit";
import { Badge, Button, Notice } from "../../ui/controls";
import { NetworkIndicator } from "../../ui/NetworkIndicator";
import { Dialog, useToast } from "../../ui/overlays";
import { EmptyState, Loaded } from "../../ui/states";
import { useActivityLogger } from "../activity/useActivityLogger";
import { useExamSecurity } from "../activity/useExamSecurity";
import type { ExamQuestion } from "../answers/questionModel";
import { QuestionsPane, type AnswersHandle } from "../answers/QuestionsPane";
import { saveActivityEvent } from "../events";
import { locationFix } from "../location";
import { useMediaStream } from "../media/useMediaStream";
import { proctoringOf, settingsOf, type Proctoring } from "../model";
import { RecordingStatus } from "../recorders/RecordingStatus";
import { useRecorders } from "../recorders/useRecorders";
import { useProhibitedScan } from "../useProhibitedScan";
import { CameraWatch } from "../watch/CameraWatch";
import { systemClock } from "./clock";
import { ExamClock } from "./ExamClock";
import "./exam.css";
import { useRulesReminder } from "./rulesReminder";
import { ExamSession, NO_TIER, type ExamTier, type SessionCore } from "./session";
import { Submission, type SubmitStep } from "./submission";

export interface ExamViewProps {
  assessmentId: string;
  attemptId: string;
}

type Details = Record<string, unknown>;

export function ExamView({ assessmentId, attemptId }: ExamViewProps) {
  const load = useLoad(() => core.composeAttemptDetails(assessmentId, attemptId), [assessmentId, attemptId]);
  return (
    <div className="exam-shell">
      <Loaded load={load} what="the exam">
        {(details) =>
          details ? (
            <Exam assessmentId={assessmentId} attemptId={attemptId} details={details} />
          ) : (
            <EmptyState title="This exam could not be found">Open the assessment again from your course.</EmptyState>
          )
        }
      </Loaded>
    </div>
  );
}

// The view's hold on the computer. A location report waits for a position first; it goes under the sign-in
// the view opened in.
const sessionCoreUnder = (signIn: core.SignIn): SessionCore => ({
  enterExamLockdown: core.enterExamLockdown,
  startKeyboardLockdown: core.startKeyboardLockdown,
  startFocusGuard: core.startFocusGuard,
  startScreenCaptureAutoKill: core.startScreenCaptureAutoKill,
  stopFocusGuard: core.stopFocusGuard,
  stopKeyboardLockdown: core.stopKeyboardLockdown,
  stopScreenCaptureAutoKill: core.stopScreenCaptureAutoKill,
  exitExamLockdown: core.exitExamLockdown,
  collectSystemInfo: core.collectSystemInfo,
  startScreenRecording: core.startScreenRecording,
  stopScreenRecording: core.stopScreenRecording,
  startEnvironmentMonitoring: core.startEnvironmentMonitoring,
  stopEnvironmentMonitoring: core.stopEnvironmentMonitoring,
  reportLocation: (args) => core.reportLocation(args.attemptId, args.examId, args, signIn),
  getDeviceProfile: core.getDeviceProfile,
  getTierConfig: core.getTierConfig,
});

const STEP_TEXT: Record<SubmitStep, string> = {
  recording: "Finishing the recordings…",
  answers: "Saving your last answers…",
  sending: "Submitting your attempt…",
};

const FAILURE_TEXT: Record<SubmitFailure, string> = {
  attemptsUsed: "You have used all attempts for this assessment, so this attempt cannot be submitted.",
  diskFull: "This computer is out of disk space. Free some space, then submit again.",
  busy: "A submission of this attempt is already in progress. Wait a moment, then try again.",
  unknown: "Your answers are kept on this computer. Try again, or leave and submit later from your dashboard.",
};

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

interface Failed {
  failure: SubmitFailure;
  status: string | null;
}

function Exam({ assessmentId, attemptId, details }: ExamViewProps & { details: Details }) {
  const navigate = useNavigate();
  const toast = useToast();
  const { session } = useSession();
  const proctoring = useMemo<Proctoring>(() => proctoringOf(undefined, settingsOf(details)), [details]);
  const questions = useMemo(() => (Array.isArray(details.questions) ? (details.questions as ExamQuestion[]) : []), [details]);
  const answers = useRef<AnswersHandle | null>(null);

  const camera = useMediaStream("camera", proctoring.camera);
  const microphone = useMediaStream("microphone", proctoring.microphone);
  const recorders = useRecorders({ attemptId, camera: camera.stream, microphone: microphone.stream });
  useActivityLogger({ enabled: proctoring.activity, attemptId, assessmentId, userId: session?.user.id ?? null });
  const warn = useCallback((message: string) => toast.show({ tone: "error", text: message }), [toast]);
  useExamSecurity({ enabled: true, attemptId, warn });

  const [tier, setTier] = useState<ExamTier>(NO_TIER);
  const [screenRecording, setScreenRecording] = useState(false);
  const [locationShared, setLocationShared] = useState(false);
  useProhibitedScan({ enabled: proctoring.proctored, periodMs: tier.scanEveryMs, attemptId });

  // What the leaving view still has to do, with the latest recorders and answer queue.
  const latest = useRef({ recorders, answers: answers.current });
  useEffect(() => {
    latest.current = { recorders, answers: answers.current ?? latest.current.answers };
  });

  const [examSession] = useState(
    () =>
      new ExamSession({
        attemptId,
        assessmentId,
        proctoring,
        core: sessionCoreUnder(core.signInNow()),
        saveEvent: saveActivityEvent,
        locationFix,
        clock: systemClock,
        onTier: setTier,
        onScreenRecording: setScreenRecording,
        onLocationReport: setLocationShared,
        once: attemptOnce(attemptId),
        onClosed: () => {
          const { recorders: leaving, answers: queue } = latest.current;
          queue?.flushAll().catch((reason: unknown) => console.error("[AssessmentAttempt] Failed to flush answers during unmount:", reason));
          void leaving.stopAll().catch((reason: unknown) => console.error("[AssessmentAttempt] Stopping the recorders failed:", reason));
        },
      }),
  );
  useEffect(() => {
    examSession.open();
    return () => examSession.close();
  }, [examSession]);

  const [step, setStep] = useState<SubmitStep | null>(null);
  const [failed, setFailed] = useState<Failed | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [submission] = useState(
    () =>
      new Submission({
        attemptId,
        assessmentId,
        clock: systemClock,
        questionCount: questions.length,
        stopRecording: () => [latest.current.recorders.stopAll(), ...examSession.stopRecording()],
        answers: () => answers.current,
        submitAssessment: core.submitAssessment,
        isOnline,
        saveSummary: saveSubmitSummary,
        // Grades and their statistics, the assessment lists (upcoming ones too) and this assessment, history,
        // and the course's and this assessment's submissions.
        markStale: (id) => staleMarks.mark([...STALE_GROUPS.submission, `submissions:${id}`]),
        releaseLockdown: () => examSession.releaseLockdown(),
        finish: (id) =>
          navigate(`/assessments/result?id=${encodeURIComponent(assessmentId)}&attempt=${encodeURIComponent(id)}`, { replace: true }),
        onStep: setStep,
      }),
  );
  const submit = useCallback(async () => {
    setConfirming(false);
    setFailed(null);
    const result = await submission.submit();
    if (result === null || result.ok) return;
    setStep(null);
    // The core's own text is for the log: the student reads the failure's class.
    if (result.answer.message) console.error("[AssessmentAttempt] The submission failed:", result.answer.message);
    setFailed({ failure: result.failure, status: result.answer.status });
  }, [submission]);

  const [timeUp, setTimeUp] = useState(false);
  const expire = useCallback(() => {
    setTimeUp(true);
    void submit();
  }, [submit]);
  const rulesClosed = useMemo(() => attemptRulesClosed(attemptId), [attemptId]);
  const rules = useRulesReminder(text(details.rules_text), details.rules_display_interval_seconds, systemClock, rulesClosed);

  const leave = async () => {
    await examSession.releaseLockdown();
    const course = text(details.course_code);
    navigate(course ? `/courses/view?code=${encodeURIComponent(course)}&section=assessments` : "/assessments", { replace: true });
  };

  const summary = confirming ? (answers.current?.summary() ?? { answered: 0, total: questions.length }) : null;
  const title = text(details.assessment_title) || "Exam";

  return (
    <div className="exam">
      <header className="exam-bar">
        <div className="exam-title">
          <div className="exam-heading">
            <h1>{title}</h1>
            {text(details.course_code) && <span className="small muted">{text(details.course_code)}</span>}
            {(proctoring.camera || proctoring.microphone) && (
              <RecordingStatus attemptId={attemptId} camera={proctoring.camera} microphone={proctoring.microphone} />
            )}
          </div>
          <ProctoringStatus
            proctoring={proctoring}
            screenRecording={screenRecording}
            cameraLive={camera.live}
            microphoneLive={microphone.live}
            locationShared={locationShared}
          />
        </div>
        <NetworkIndicator />
        <ExamClock attemptId={attemptId} details={details} onExpire={expire} />
        <Button variant="primary" disabled={step !== null} onClick={() => setConfirming(true)}>
          Submit
        </Button>
      </header>

      {proctoring.camera && <CameraWatch attemptId={attemptId} stream={camera.stream} />}

      {step !== null && (
        <div className="exam-steps" role="status" aria-live="polite">
          {timeUp && <Notice tone="warning" title="Time is up">Your attempt is being submitted.</Notice>}
          <SubmitSteps current={step} />
        </div>
      )}

      {failed && (
        <div className="exam-failure">
          <Notice tone="error" title="Your attempt was not submitted">
            <p>{FAILURE_TEXT[failed.failure]}</p>
            {failed.status === "pending_submission" && <p>You're offline: your answers are kept on this computer.</p>}
          </Notice>
          <div className="exam-actions">
            {failed.failure !== "attemptsUsed" && (
              <Button variant="primary" onClick={() => void submit()}>
                Try again
              </Button>
            )}
            <Button onClick={() => void leave()}>Leave the exam</Button>
          </div>
        </div>
      )}

      <section className="exam-questions" aria-label="Questions">
        <QuestionsPane
          attemptId={attemptId}
          assessmentId={assessmentId}
          questions={questions}
          keyboardLockdown={proctoring.proctored}
          handle={answers}
        />
      </section>

      {summary && (
        <Dialog title="Submit your attempt?" onClose={() => setConfirming(false)}>
          <p>
            You have answered {summary.answered} of {summary.total} questions. After you submit you can't change your
            answers.
          </p>
          {/* The safe choice comes first and takes the focus: a second Enter never submits. */}
          <div className="exam-actions">
            <Button onClick={() => setConfirming(false)}>Keep working</Button>
            <Button variant="primary" onClick={() => void submit()}>
              Submit attempt
            </Button>
          </div>
        </Dialog>
      )}

      {rules.visible && step === null && (
        <Dialog title="Exam rules" onClose={rules.dismiss}>
          <p className="exam-rules">{text(details.rules_text)}</p>
          <div className="exam-actions">
            <Button variant="primary" onClick={rules.dismiss}>
              I understand
            </Button>
          </div>
        </Dialog>
      )}
    </div>
  );
}

interface StatusProps {
  proctoring: Proctoring;
  screenRecording: boolean;
  cameraLive: boolean;
  microphoneLive: boolean;
  locationShared: boolean;
}

function ProctoringStatus({ proctoring, screenRecording, cameraLive, microphoneLive, locationShared }: StatusProps) {
  const items: { label: string; on: boolean }[] = [];
  if (proctoring.screenRecording) items.push({ label: screenRecording ? "Screen recording" : "Screen not recording", on: screenRecording });
  if (proctoring.camera) items.push({ label: cameraLive ? "Camera on" : "Camera off", on: cameraLive });
  if (proctoring.microphone) items.push({ label: microphoneLive ? "Microphone on" : "Microphone off", on: microphoneLive });
  if (proctoring.location) items.push({ label: locationShared ? "Location shared" : "Location not shared", on: locationShared });
  if (items.length === 0) return null;
  return (
    <ul className="exam-status" aria-label="Proctoring">
      {items.map((item) => (
        <li key={item.label}>
          <Badge tone={item.on ? "success" : "warning"}>{item.label}</Badge>
        </li>
      ))}
    </ul>
  );
}

const STEPS: SubmitStep[] = ["recording", "answers", "sending"];

function SubmitSteps({ current }: { current: SubmitStep }) {
  const at = STEPS.indexOf(current);
  return (
    <ol className="exam-step-list">
      {STEPS.map((step, index) => (
        <li key={step} className={index < at ? "done" : index === at ? "current" : ""} aria-current={index === at ? "step" : undefined}>
          {STEP_TEXT[step]}
        </li>
      ))}
    </ol>
  );
}
