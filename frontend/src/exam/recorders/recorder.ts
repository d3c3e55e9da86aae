// The camera and microphone recorders of one attempt. Each live stream gets its own run: a session, a
// media recorder on the stream itself (canvas streams crash the web view near stop) cutting 10 s pieces,
// and the queue that stores them. A lost stream ends its run; the next stream starts a new one.
import { signInNow, unlessEnded, type RecordingType, type SignIn } from "../../services/core";
import { PieceQueue, storePiece } from "./pieces";
import { closeUnownedSessions, completeSession, failSession, openSession } from "./sessions";

export const PIECE_MS = 10_000;
export const CAMERA_BITS_PER_SECOND = 384_000;
export const MICROPHONE_BITS_PER_SECOND = 128_000;
// How long stopping waits for a recorder's last piece before its session is closed anyway.
export const STOP_WAIT_MS = 5_000;

// The web view records MP4 only; WebM is the fallback of other engines.
const CAMERA_TYPES = ["video/mp4", "video/webm;codecs=vp8", "video/webm"];
const MICROPHONE_TYPES = ["audio/webm;codecs=opus", "audio/mp4"];

export interface RecorderLike {
  readonly state: string;
  start(timeslice: number): void;
  stop(): void;
  addEventListener(type: "dataavailable", listener: (event: { data: Blob }) => void): void;
  addEventListener(type: "stop" | "error", listener: (event: Event) => void): void;
}

export interface RecorderEnvironment {
  now: () => number;
  isTypeSupported: (mimeType: string) => boolean;
  createRecorder: (stream: MediaStream, options: MediaRecorderOptions) => RecorderLike;
}

export function browserEnvironment(): RecorderEnvironment {
  return {
    now: Date.now,
    isTypeSupported: (mimeType) => typeof MediaRecorder !== "undefined" && MediaRecorder.isTypeSupported(mimeType),
    createRecorder: (stream, options) => new MediaRecorder(stream, options) as unknown as RecorderLike,
  };
}

export function recorderOptions(type: RecordingType, isTypeSupported: (mimeType: string) => boolean): MediaRecorderOptions {
  const mimeType = (type === "camera" ? CAMERA_TYPES : MICROPHONE_TYPES).find((candidate) => isTypeSupported(candidate));
  const options: MediaRecorderOptions =
    type === "camera" ? { videoBitsPerSecond: CAMERA_BITS_PER_SECOND } : { audioBitsPerSecond: MICROPHONE_BITS_PER_SECOND };
  return mimeType ? { mimeType, ...options } : options;
}

export function isLive(stream: MediaStream | null): stream is MediaStream {
  return !!stream && stream.getTracks().some((track) => track.readyState === "live");
}

function errorText(event: unknown): string {
  const error = (event as { error?: unknown } | null)?.error ?? event;
  if (error instanceof Error) return error.message || error.name;
  if (typeof DOMException !== "undefined" && error instanceof DOMException) return error.message || error.name;
  return String(error);
}

function within(ms: number, work: Promise<unknown>): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const bound = new Promise<void>((resolve) => (timer = setTimeout(resolve, ms)));
  return Promise.race([work.then(() => undefined, () => undefined), bound]).finally(() => clearTimeout(timer));
}

class Run {
  sessionId: number | null = null;
  private recorder: RecorderLike | null = null;
  private stopped: Promise<void> = Promise.resolve();
  // Failed or completed: the session's status is final.
  private closed = false;
  private ending = false;
  private queue: PieceQueue | null = null;
  started: Promise<void> = Promise.resolve();
  readonly warnClosing = unlessEnded((reason) => console.warn(`[Recorder] Could not close the ${this.type} session:`, reason));

  constructor(
    readonly type: RecordingType,
    readonly stream: MediaStream,
    private readonly attemptId: string,
    private readonly env: RecorderEnvironment,
    private readonly signIn: SignIn,
  ) {}

  // Called once the session is open; a run that was ended meanwhile records nothing.
  record(sessionId: number): void {
    this.sessionId = sessionId;
    if (this.ending) {
      this.complete().catch(this.warnClosing);
      return;
    }
    const queue = new PieceQueue((bytes) => storePiece(this.attemptId, this.type, sessionId, bytes, this.signIn));
    this.queue = queue;
    try {
      const recorder = this.env.createRecorder(this.stream, recorderOptions(this.type, this.env.isTypeSupported));
      this.stopped = new Promise((resolve) => recorder.addEventListener("stop", () => resolve()));
      recorder.addEventListener("dataavailable", (event) => queue.push(event.data));
      recorder.addEventListener("error", (event) => this.fail(errorText(event)));
      recorder.start(PIECE_MS);
      this.recorder = recorder;
    } catch (reason) {
      this.fail(errorText(reason));
    }
  }

  // A recorder that breaks ends its own session; the exam and the other recorder go on.
  private fail(message: string): void {
    if (this.closed || this.sessionId === null) return;
    this.closed = true;
    console.warn(`[Recorder] The ${this.type} recorder stopped:`, message);
    const recorder = this.recorder;
    if (recorder && recorder.state !== "inactive") {
      try {
        recorder.stop();
      } catch {
        // Already broken: nothing more to stop.
      }
    }
    failSession(this.sessionId, message, this.env.now, this.signIn).catch(this.warnClosing);
  }

  // Stops the recorder, waits at most `waitMs` for its last pieces, then closes the session.
  async end(waitMs: number): Promise<void> {
    this.ending = true;
    await within(waitMs, this.finishing());
    await this.complete();
  }

  private async complete(): Promise<void> {
    if (this.closed || this.sessionId === null) return;
    this.closed = true;
    await completeSession(this.sessionId, this.env.now, this.signIn);
  }

  private async finishing(): Promise<void> {
    await this.started;
    const recorder = this.recorder;
    if (recorder && recorder.state !== "inactive") recorder.stop();
    // A broken recorder may never say it stopped; its session is closed already.
    if (recorder && !this.closed) await this.stopped;
    await this.queue?.drained();
  }
}

// The recorders write under the sign-in they started in: nothing they make after their student signed out
// is written for the next student.
export class RecordersController {
  private readonly runs = new Map<RecordingType, Run>();
  private readonly signIn: SignIn = signInNow();
  private readonly owned = new Set<number>();
  // Session reads and writes of the runs go one at a time, so that a sweep never sees a half-opened run.
  private sessionWork: Promise<void> = Promise.resolve();
  private stopping: Promise<void> | null = null;

  constructor(
    private readonly attemptId: string,
    private readonly env: RecorderEnvironment,
  ) {}

  setStream(type: RecordingType, stream: MediaStream | null): void {
    if (this.stopping) return;
    const current = this.runs.get(type);
    const next = isLive(stream) ? stream : null;
    if (current?.stream === next) return;
    if (current) {
      this.runs.delete(type);
      void this.end(current);
    }
    if (next) this.begin(type, next);
  }

  // Ends every run, each waiting at most STOP_WAIT_MS; later streams start nothing.
  stopAll(): Promise<void> {
    this.stopping ??= Promise.all([...this.runs.values()].map((run) => this.end(run))).then(() => {
      this.runs.clear();
    });
    return this.stopping;
  }

  private begin(type: RecordingType, stream: MediaStream): void {
    const run = new Run(type, stream, this.attemptId, this.env, this.signIn);
    this.runs.set(type, run);
    run.started = this.serially(async () => {
      const sessionId = await openSession(this.attemptId, type, this.env.now, this.signIn);
      this.owned.add(sessionId);
      run.record(sessionId);
      await closeUnownedSessions(this.attemptId, this.owned, this.env.now, this.signIn);
    });
  }

  private async end(run: Run): Promise<void> {
    try {
      await run.end(STOP_WAIT_MS);
    } catch (reason) {
      run.warnClosing(reason);
    } finally {
      if (run.sessionId !== null) this.owned.delete(run.sessionId);
    }
  }

  private serially(work: () => Promise<void>): Promise<void> {
    const done = this.sessionWork.then(work).catch(unlessEnded((reason) => console.warn("[Recorder] Recording session:", reason)));
    this.sessionWork = done;
    return done;
  }
}
