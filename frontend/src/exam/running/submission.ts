// Handing the attempt in, on the student's confirmation or when time is up: recordings end first so that
// their last pieces are stored, every queued answer is written, then the core submits. A failure keeps
// the student in the locked exam with the reason; a success gives the computer back and leaves the exam.
import type { SubmitAnswer } from "../../services/core";
import { submitFailure, type SubmitFailure } from "../../services/submit";
import type { SubmitSummary } from "../../services/storage";
import type { AnswersHandle } from "../answers/QuestionsPane";
import type { Clock } from "./clock";
import { errorText } from "./lockdown";

export type SubmitStep = "recording" | "answers" | "sending";

// Recorders that do not settle in this time are left behind; the submission goes on.
export const RECORDING_STOP_LIMIT_MS = 10_000;

export type SubmitResult = { ok: true } | { ok: false; answer: SubmitAnswer; failure: SubmitFailure };

export interface SubmissionDeps {
  attemptId: string;
  assessmentId: string;
  clock: Clock;
  // Counted as the total when the questions pane has no answer queue to ask.
  questionCount: number;
  // The camera and microphone recorders, the screen recording and the environment monitoring.
  stopRecording(): Promise<unknown>[];
  answers(): AnswersHandle | null;
  submitAssessment(attemptId: string, assessmentId: string): Promise<SubmitAnswer>;
  isOnline(): Promise<boolean>;
  saveSummary(attemptId: string, summary: SubmitSummary): void;
  markStale(assessmentId: string): void;
  releaseLockdown(): Promise<void>;
  // Replaces the exam by the after-submit page.
  finish(attemptId: string): void;
  onStep(step: SubmitStep): void;
}

function settledOrLimit(work: Promise<unknown>[], clock: Clock): Promise<void> {
  return new Promise((resolve) => {
    const limit = clock.setTimeout(resolve, RECORDING_STOP_LIMIT_MS);
    void Promise.allSettled(work).then(() => {
      clock.clearTimeout(limit);
      resolve();
    });
  });
}

// A rejection of the command itself: while offline the core keeps the attempt to send later.
async function rejectedAnswer(reason: unknown, isOnline: () => Promise<boolean>): Promise<SubmitAnswer> {
  const online = await isOnline().catch(() => true);
  return { success: false, message: errorText(reason), status: online ? "failed" : "pending_submission", reason: null };
}

export class Submission {
  private running = false;
  private done = false;

  constructor(private readonly deps: SubmissionDeps) {}

  // null: a submission is already running (or has succeeded), and this request is ignored.
  async submit(): Promise<SubmitResult | null> {
    if (this.running || this.done) return null;
    this.running = true;
    try {
      const result = await this.run();
      this.done = result.ok;
      return result;
    } finally {
      this.running = false;
    }
  }

  private async run(): Promise<SubmitResult> {
    const { deps } = this;
    deps.onStep("recording");
    await settledOrLimit(
      deps.stopRecording().map((work) => work.catch((reason: unknown) => console.error("[AssessmentAttempt] Stopping a recording failed:", reason))),
      deps.clock,
    );

    deps.onStep("answers");
    const handle = deps.answers();
    const counts = handle?.summary() ?? { answered: 0, total: deps.questionCount };
    const summary: SubmitSummary = { ...counts, submittedAt: deps.clock.now() };
    await handle?.flushAll().catch((reason: unknown) => console.error("[AssessmentAttempt] Writing the answers failed:", reason));

    deps.onStep("sending");
    const answer = await deps
      .submitAssessment(deps.attemptId, deps.assessmentId)
      .catch((reason: unknown) => rejectedAnswer(reason, deps.isOnline));
    if (!answer.success) return { ok: false, answer, failure: submitFailure(answer.reason ?? answer.message) };

    handle?.drop();
    deps.saveSummary(deps.attemptId, summary);
    deps.markStale(deps.assessmentId);
    await deps.releaseLockdown().catch((reason: unknown) => console.error("[AssessmentAttempt] Releasing the lockdown failed:", reason));
    deps.finish(deps.attemptId);
    return { ok: true };
  }
}
