// What the exam view holds on the computer while it is open: the lockdown, the system snapshot, the screen
// recording, the environment monitoring with its location reports, and the tier values its proctoring
// uses. `open` takes them, `close` gives them back. A close is carried out on the next turn of the clock
// and an `open` in between cancels it, so a view that is mounted again at once (React's strict mode)
// keeps its lockdown and recording instead of ending and restarting them.
import { unlessEnded } from "../../services/core";
import type { LocationFix } from "../location";
import type { Proctoring } from "../model";
import { Timers, type Clock, type TimerHandle } from "./clock";
import { enterLockdown, errorText, logged, recordSystemInfo, releaseLockdown, type LockdownCore, type SaveEvent } from "./lockdown";

type Json = Record<string, unknown>;

export const SCREEN_START_DELAY_MS = 250;
export const LOCATION_EVERY_MS = 600_000;
// The prohibited-program scan when the device's tier names no period.
export const DEFAULT_SCAN_EVERY_MS = 10_000;
export const PROFILE_MAX_AGE_MS = 86_400_000;

export const SCREEN_STARTED_DETAIL = "Native H.264 screen recording (2 frames a second) started.";
export const SCREEN_STOPPED_DETAIL = "Native H.264 screen recording (2 frames a second) stopped.";

export interface SessionCore extends LockdownCore {
  collectSystemInfo(): Promise<Json>;
  startScreenRecording(attemptId: string, maxHeight: number | null): Promise<void>;
  stopScreenRecording(): Promise<void>;
  startEnvironmentMonitoring(attemptId: string, examSalt: string): Promise<void>;
  stopEnvironmentMonitoring(attemptId: string): Promise<void>;
  reportLocation(args: { attemptId: string; sessionId: string; examId: string; latitude: number; longitude: number; accuracy: number }): Promise<void>;
  getDeviceProfile(maxAgeMs: number): Promise<Json | null>;
  getTierConfig(tier: string): Promise<Json>;
}

// The two tier values the exam itself uses (the camera watch reads its own).
export interface ExamTier {
  maxHeight: number | null;
  scanEveryMs: number;
}

export const NO_TIER: ExamTier = { maxHeight: null, scanEveryMs: DEFAULT_SCAN_EVERY_MS };

// The tier of the profile measured on this computer within the last day; without one, the defaults.
export async function readExamTier(core: Pick<SessionCore, "getDeviceProfile" | "getTierConfig">): Promise<ExamTier> {
  try {
    const profile = await core.getDeviceProfile(PROFILE_MAX_AGE_MS);
    if (!profile || typeof profile.tier !== "string") return NO_TIER;
    const config = await core.getTierConfig(profile.tier);
    const positive = (value: unknown) => (typeof value === "number" && value > 0 ? value : null);
    return {
      maxHeight: positive(config.maxCaptureHeight),
      scanEveryMs: positive(config.processScanIntervalMs) ?? DEFAULT_SCAN_EVERY_MS,
    };
  } catch (reason) {
    console.warn("[AssessmentAttempt] Could not read the device tier:", reason);
    return NO_TIER;
  }
}

// The events handed over once per attempt. The record outlives the view: a reload of the page opens the
// exam again, and enters the lockdown again (the program may have been restarted), but writes neither
// event a second time.
export const ONCE_PER_ATTEMPT: readonly string[] = ["exam_lockdown_entered", "system_info_snapshot"];

export interface OnceRecord {
  done(eventType: string): boolean;
  mark(eventType: string): void;
}

export interface ExamSessionOptions {
  attemptId: string;
  assessmentId: string;
  proctoring: Proctoring;
  core: SessionCore;
  saveEvent: SaveEvent;
  locationFix: () => Promise<LocationFix>;
  clock: Clock;
  onTier: (tier: ExamTier) => void;
  onScreenRecording: (recording: boolean) => void;
  // Whether the latest location report went out.
  onLocationReport: (reported: boolean) => void;
  // Runs when the view has really left, before the lockdown and the recordings are given back.
  onClosed: () => void;
  once: OnceRecord;
}

export class ExamSession {
  private timers: Timers;
  private opened = false;
  private pendingClose: TimerHandle | null = null;
  private lockdown: Promise<boolean> | null = null;
  private screen: Promise<boolean> | null = null;
  private monitoring = false;
  private systemInfoTaken = false;

  constructor(private readonly options: ExamSessionOptions) {
    this.timers = new Timers(options.clock);
  }

  // Marked before it is written, so that a view opened again meanwhile cannot write it twice.
  private readonly save: SaveEvent = async (attemptId, eventType, detail, data) => {
    const { once, saveEvent } = this.options;
    if (ONCE_PER_ATTEMPT.includes(eventType)) {
      if (once.done(eventType)) return;
      once.mark(eventType);
    }
    await saveEvent(attemptId, eventType, detail, data);
  };

  open(): void {
    if (this.pendingClose !== null) {
      this.options.clock.clearTimeout(this.pendingClose);
      this.pendingClose = null;
      return;
    }
    if (this.opened) return;
    this.opened = true;
    this.timers = new Timers(this.options.clock);
    const { attemptId, assessmentId, proctoring, core, once } = this.options;
    if (proctoring.proctored) {
      this.lockdown = enterLockdown(attemptId, core, this.save);
      if (!this.systemInfoTaken && !once.done("system_info_snapshot")) {
        this.systemInfoTaken = true;
        void recordSystemInfo(attemptId, core.collectSystemInfo, this.save);
      }
    }
    const tier = readExamTier(core);
    void tier.then((value) => this.opened && this.options.onTier(value));
    if (proctoring.screenRecording) {
      this.timers.after(SCREEN_START_DELAY_MS, () => {
        this.screen = tier.then((value) => this.startScreen(value.maxHeight));
      });
    }
    if (proctoring.location) {
      this.monitoring = true;
      void core.startEnvironmentMonitoring(attemptId, assessmentId).catch(logged("Starting the environment monitoring failed"));
      void this.reportLocation();
      this.timers.every(LOCATION_EVERY_MS, () => this.reportLocation());
    }
  }

  close(): void {
    if (!this.opened || this.pendingClose !== null) return;
    this.pendingClose = this.options.clock.setTimeout(() => {
      this.pendingClose = null;
      void this.release();
    }, 0);
  }

  // Submission: ends the screen recording and the monitoring (the lockdown stays until it succeeds).
  stopRecording(): Promise<void>[] {
    this.timers.stop();
    return [this.stopScreen(), this.stopMonitoring()];
  }

  async releaseLockdown(): Promise<void> {
    const entered = this.lockdown;
    this.lockdown = null;
    if (entered === null) return;
    await entered;
    await releaseLockdown(this.options.attemptId, this.options.core, this.options.saveEvent);
  }

  private async release(): Promise<void> {
    this.opened = false;
    this.timers.stop();
    this.options.onClosed();
    await Promise.allSettled([this.stopScreen(), this.stopMonitoring(), this.releaseLockdown()]);
  }

  private async startScreen(maxHeight: number | null): Promise<boolean> {
    const { attemptId, core, saveEvent } = this.options;
    try {
      await core.startScreenRecording(attemptId, maxHeight);
    } catch (reason) {
      logged("Starting the screen recording failed")(reason);
      return false;
    }
    this.options.onScreenRecording(true);
    await saveEvent(attemptId, "screen_recording_started", SCREEN_STARTED_DETAIL);
    return true;
  }

  private async stopScreen(): Promise<void> {
    const started = this.screen;
    this.screen = null;
    if (started === null || !(await started)) return;
    const { attemptId, core, saveEvent } = this.options;
    try {
      await core.stopScreenRecording();
    } catch (reason) {
      logged("Stopping the screen recording failed")(reason);
      return;
    }
    this.options.onScreenRecording(false);
    await saveEvent(attemptId, "screen_recording_stopped", SCREEN_STOPPED_DETAIL);
  }

  private async stopMonitoring(): Promise<void> {
    if (!this.monitoring) return;
    this.monitoring = false;
    await this.options.core.stopEnvironmentMonitoring(this.options.attemptId).catch(logged("Stopping the environment monitoring failed"));
  }

  // A fix that cannot be had skips this report; the next one comes at the usual time.
  private async reportLocation(): Promise<void> {
    const { attemptId, assessmentId, core } = this.options;
    let fix: LocationFix;
    try {
      fix = await this.options.locationFix();
    } catch (reason) {
      console.warn("[AssessmentAttempt] No location fix for this report:", errorText(reason));
      this.options.onLocationReport(false);
      return;
    }
    try {
      await core.reportLocation({ attemptId, sessionId: attemptId, examId: assessmentId, latitude: fix.latitude, longitude: fix.longitude, accuracy: fix.accuracy });
      this.options.onLocationReport(true);
    } catch (reason) {
      unlessEnded(logged("Reporting the location failed"))(reason);
      this.options.onLocationReport(false);
    }
  }
}
