// The recorders against a fake shell that keeps sessions and chunks the way the core does, with scripted
// media recorders: which calls each piece makes and in what order, how sessions open and close.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getSession } from "../../services/core";
import { FakeShell } from "../../test/fakeShell";
import { MIN_PIECE_BYTES } from "./pieces";
import {
  CAMERA_BITS_PER_SECOND,
  MICROPHONE_BITS_PER_SECOND,
  PIECE_MS,
  recorderOptions,
  RecordersController,
  STOP_WAIT_MS,
  type RecorderEnvironment,
  type RecorderLike,
} from "./recorder";
import { INTERRUPTED_ON_START, INTERRUPTED_UNOWNED } from "./sessions";

type Args = Record<string, unknown>;

interface StoredSession {
  id: number;
  type: string;
  status: string;
  startedAt: number;
  stoppedAt: number | null;
  errorMessage: string | null;
  currentChunkIndex: number;
  totalChunks: number;
  totalSize: number;
}

// The core's side: sessions as rows (answered as JSON text, type named `type`), saved blobs by index.
class FakeCore {
  readonly shell = new FakeShell().install();
  readonly sessions: StoredSession[] = [];
  readonly blobs: { chunkType: string; chunkIndex: number; bytes: Uint8Array }[] = [];
  // Calls of save_chunk_blob (counted from 0) that fail.
  failSaves = new Set<number>();
  private saves = 0;
  clock = 1_000_000;

  constructor() {
    this.shell
      .answer("get_sessions_for_attempt", () => JSON.stringify(this.sessions))
      .answer("create_recording_session", (args: Args) => {
        const id = this.sessions.length + 1;
        this.sessions.push({
          id,
          type: String(args.sessionType),
          status: "recording",
          startedAt: this.clock,
          stoppedAt: null,
          errorMessage: null,
          currentChunkIndex: 0,
          totalChunks: 0,
          totalSize: 0,
        });
        return id;
      })
      .answer("get_recording_session", (args: Args) => {
        const session = this.sessions.find((s) => s.id === args.sessionId);
        return session ? JSON.stringify(session) : null;
      })
      .answer("update_recording_session", (args: Args) => {
        const session = this.sessions.find((s) => s.id === args.sessionId);
        Object.assign(session!, JSON.parse(String(args.updateJson)));
        return null;
      })
      .answer("save_chunk_blob", (args: Args, body?: Uint8Array) => {
        const chunkIndex = Number(args.chunkIndex);
        if (this.failSaves.has(this.saves++)) throw new Error("disk full");
        if (!body) throw new Error("save_chunk_blob without posted bytes");
        this.blobs.push({ chunkType: String(args.chunkType), chunkIndex, bytes: body });
        return { filePath: `/data/${String(args.chunkType)}_${chunkIndex}.bin`, sha256: `sha-${chunkIndex}` };
      })
      .answer("add_video_chunk", null)
      .answer("add_audio_chunk", null)
      .answer("get_session", null);
  }

  session(id: number): StoredSession {
    return this.sessions.find((s) => s.id === id)!;
  }

  // The recording commands in the order the page sent them, with the arguments that matter.
  trail(): string[] {
    return this.shell.posted.map(({ cmd, args }) => {
      if (cmd === "save_chunk_blob") return `${cmd} ${String(args.chunkType)} #${String(args.chunkIndex)}`;
      if (cmd === "add_video_chunk" || cmd === "add_audio_chunk") return `${cmd} #${String(args.chunkIndex)}`;
      if (cmd === "update_recording_session") return `${cmd} ${String(args.sessionId)} ${String(args.updateJson)}`;
      return cmd;
    });
  }
}

// A media recorder the test drives: pieces and errors come when the test says.
class ScriptedRecorder implements RecorderLike {
  state = "inactive";
  timeslice = 0;
  // What the recorder hands over when it is stopped; `null` never answers the stop at all.
  lastPiece: Blob | null = new Blob([]);
  private readonly listeners = new Map<string, ((event: never) => void)[]>();

  constructor(
    readonly stream: MediaStream,
    readonly options: MediaRecorderOptions,
  ) {}

  addEventListener(type: string, listener: (event: never) => void): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  private fire(type: string, event: unknown): void {
    for (const listener of this.listeners.get(type) ?? []) listener(event as never);
  }
  start(timeslice: number): void {
    this.timeslice = timeslice;
    this.state = "recording";
  }
  stop(): void {
    if (this.lastPiece === null) return;
    const last = this.lastPiece;
    this.state = "inactive";
    queueMicrotask(() => {
      this.fire("dataavailable", { data: last });
      this.fire("stop", new Event("stop"));
    });
  }
  piece(bytes: Uint8Array<ArrayBuffer> | number): void {
    this.fire("dataavailable", { data: new Blob([typeof bytes === "number" ? new Uint8Array(bytes) : bytes]) });
  }
  error(message: string): void {
    this.state = "inactive";
    this.fire("error", { error: new Error(message) });
  }
}

function liveStream(): MediaStream {
  return { getTracks: () => [{ readyState: "live" }] } as unknown as MediaStream;
}

let core: FakeCore;
let recorders: ScriptedRecorder[];
let env: RecorderEnvironment;

beforeEach(() => {
  core = new FakeCore();
  recorders = [];
  env = {
    now: () => core.clock,
    isTypeSupported: (type) => type === "video/mp4" || type === "audio/mp4",
    createRecorder: (stream, options) => {
      const recorder = new ScriptedRecorder(stream, options);
      recorders.push(recorder);
      return recorder;
    },
  };
});

afterEach(() => {
  vi.useRealTimers();
});

async function settle(check: () => void): Promise<void> {
  await vi.waitFor(check, { interval: 5 });
}

async function started(controller: RecordersController, type: "camera" | "audio", stream = liveStream()): Promise<ScriptedRecorder> {
  const before = recorders.length;
  controller.setStream(type, stream);
  await settle(() => expect(recorders.length).toBe(before + 1));
  return recorders[before];
}

describe("recorder formats", () => {
  it.each([
    ["camera, MP4 offered", "camera", ["video/mp4", "video/webm"], { mimeType: "video/mp4", videoBitsPerSecond: CAMERA_BITS_PER_SECOND }],
    ["camera, WebM only", "camera", ["video/webm"], { mimeType: "video/webm", videoBitsPerSecond: CAMERA_BITS_PER_SECOND }],
    ["microphone, Opus first", "audio", ["audio/webm;codecs=opus", "audio/mp4"], { mimeType: "audio/webm;codecs=opus", audioBitsPerSecond: MICROPHONE_BITS_PER_SECOND }],
    ["microphone, this web view", "audio", ["audio/mp4"], { mimeType: "audio/mp4", audioBitsPerSecond: MICROPHONE_BITS_PER_SECOND }],
    ["microphone, nothing named", "audio", [], { audioBitsPerSecond: MICROPHONE_BITS_PER_SECOND }],
  ] as const)("%s", (_name, type, supported, expected) => {
    expect(recorderOptions(type, (mime) => (supported as readonly string[]).includes(mime))).toEqual(expected);
  });
});

describe("pieces", () => {
  it("stores each piece in order with the session's index and counts it in the session", async () => {
    const controller = new RecordersController("att-1", env);
    const camera = await started(controller, "camera");
    expect(camera.timeslice).toBe(PIECE_MS);
    expect(camera.options).toEqual({ mimeType: "video/mp4", videoBitsPerSecond: CAMERA_BITS_PER_SECOND });
    core.shell.posted.length = 0;

    camera.piece(MIN_PIECE_BYTES);
    camera.piece(MIN_PIECE_BYTES + 100);
    await settle(() => expect(core.session(1).totalChunks).toBe(2));

    expect(core.trail()).toEqual([
      "get_recording_session",
      "save_chunk_blob camera #0",
      "add_video_chunk #0",
      'update_recording_session 1 {"currentChunkIndex":1,"totalChunks":1,"totalSize":2048}',
      "get_recording_session",
      "save_chunk_blob camera #1",
      "add_video_chunk #1",
      'update_recording_session 1 {"currentChunkIndex":2,"totalChunks":2,"totalSize":4196}',
    ]);
    expect(core.shell.calls("add_video_chunk")[1]).toEqual({
      attemptId: "att-1",
      sessionId: 1,
      chunkIndex: 1,
      filePath: "/data/camera_1.bin",
      size: 2148,
      chunkType: "camera",
      sha256: "sha-1",
    });
  });

  it("posts each piece's bytes as they are, beside the other arguments, never as Base64", async () => {
    const controller = new RecordersController("att-1", env);
    const camera = await started(controller, "camera");
    const piece = Uint8Array.from({ length: 300_000 }, (_, i) => (i * 131) ^ (i >> 7));
    camera.piece(piece);
    await settle(() => expect(core.session(1).totalChunks).toBe(1));
    const saves = core.shell.posted.filter((call) => call.cmd === "save_chunk_blob");
    expect(saves.map(({ args, body }) => ({ args, bytes: body?.length }))).toEqual([
      { args: { attemptId: "att-1", chunkType: "camera", chunkIndex: 0 }, bytes: piece.length },
    ]);
    expect(saves[0].body?.every((byte, i) => byte === piece[i])).toBe(true);
    // No call carries the piece as text: every call's arguments stay small.
    for (const call of core.shell.posted) expect(JSON.stringify(call.args).length, call.cmd).toBeLessThan(500);
  });

  it("registers microphone pieces as audio chunks of 10 s that are not silent", async () => {
    const controller = new RecordersController("att-1", env);
    const microphone = await started(controller, "audio");
    microphone.piece(3_000);
    await settle(() => expect(core.shell.calls("add_audio_chunk")).toHaveLength(1));
    expect(core.shell.calls("add_audio_chunk")[0]).toEqual({
      attemptId: "att-1",
      sessionId: 1,
      chunkIndex: 0,
      filePath: "/data/audio_0.bin",
      size: 3_000,
      isSilent: false,
      duration: 10_000,
      sha256: "sha-0",
    });
    expect(core.blobs[0].chunkType).toBe("audio");
  });

  it.each([
    [MIN_PIECE_BYTES - 1, 0],
    [MIN_PIECE_BYTES, 1],
  ])("a piece of %i bytes gives %i stored chunks", async (size, stored) => {
    const controller = new RecordersController("att-1", env);
    const camera = await started(controller, "camera");
    camera.piece(size);
    camera.piece(MIN_PIECE_BYTES + 1); // a marker: once it is stored, the piece before it was handled
    await settle(() => expect(core.blobs.map((b) => b.bytes.length)).toContain(MIN_PIECE_BYTES + 1));
    expect(core.blobs).toHaveLength(stored + 1);
  });

  it("skips a piece that cannot be saved and stores the next under the index it left free", async () => {
    core.failSaves.add(0);
    const controller = new RecordersController("att-1", env);
    const camera = await started(controller, "camera");
    camera.piece(2_100);
    camera.piece(2_200);
    camera.piece(2_300);
    await settle(() => expect(core.session(1).totalChunks).toBe(2));
    // The failed save registered nothing and counted nothing: the next piece takes index 0 again.
    expect(core.shell.calls("add_video_chunk").map((c) => [c.chunkIndex, c.size])).toEqual([
      [0, 2_200],
      [1, 2_300],
    ]);
    expect(core.session(1)).toMatchObject({ currentChunkIndex: 2, totalSize: 4_500, status: "recording" });
  });

  it("stores a piece without WebKit's doubled box", async () => {
    const moof = [0, 0, 0, 12, 0x6d, 0x6f, 0x6f, 0x66, 1, 2, 3, 4];
    const mdat = [0, 0, 8, 8, 0x6d, 0x64, 0x61, 0x74, ...new Array<number>(2048).fill(7)];
    const controller = new RecordersController("att-1", env);
    const camera = await started(controller, "camera");
    camera.piece(Uint8Array.from([...moof, ...mdat, ...moof, ...moof]));
    await settle(() => expect(core.blobs).toHaveLength(1));
    expect([...core.blobs[0].bytes]).toEqual([...moof, ...mdat, ...moof]);
    expect(core.session(1).totalSize).toBe(moof.length * 2 + mdat.length);
  });
});

describe("sessions", () => {
  function leftOpen(type: string, startedAt: number): StoredSession {
    const session = {
      id: core.sessions.length + 1,
      type,
      status: "recording",
      startedAt,
      stoppedAt: null,
      errorMessage: null,
      currentChunkIndex: 3,
      totalChunks: 3,
      totalSize: 9_000,
    };
    core.sessions.push(session);
    return session;
  }

  it("closes the session of the same type a previous page left open as failed before opening a new one", async () => {
    const old = leftOpen("camera", core.clock - 1_000);
    const controller = new RecordersController("att-1", env);
    await started(controller, "camera");
    expect(core.trail().slice(0, 3)).toEqual([
      "get_sessions_for_attempt",
      `update_recording_session ${old.id} {"status":"failed","stoppedAt":${core.clock},"errorMessage":"${INTERRUPTED_ON_START}"}`,
      "create_recording_session",
    ]);
    expect(core.shell.calls("create_recording_session")).toEqual([{ attemptId: "att-1", sessionType: "camera" }]);
  });

  it("numbers the new session's pieces after those of the earlier sessions of its type, not from 0 again", async () => {
    const old = leftOpen("camera", core.clock - 1_000);
    const microphone = leftOpen("audio", core.clock - 1_000);
    microphone.currentChunkIndex = 9;
    const controller = new RecordersController("att-1", env);
    const camera = await started(controller, "camera");
    camera.piece(MIN_PIECE_BYTES);
    await settle(() => expect(core.shell.calls("add_video_chunk")).toHaveLength(1));
    expect(core.shell.calls("add_video_chunk")[0]).toMatchObject({ chunkIndex: old.currentChunkIndex, sessionId: 3 });
    expect(core.blobs.map((blob) => [blob.chunkType, blob.chunkIndex])).toEqual([["camera", 3]]);
    expect(core.session(3)).toMatchObject({ currentChunkIndex: 4, totalChunks: 1 });
  });

  it.each([
    ["older than 5 s, not owned", "audio", 5_001, "stopped"],
    ["exactly 5 s old", "audio", 5_000, "recording"],
    ["younger than 5 s", "audio", 1_000, "recording"],
    ["a screen session", "screen", 60_000, "recording"],
  ])("a session left recording, %s, ends %s", async (_name, type, age, status) => {
    const other = leftOpen(type, core.clock - age);
    const controller = new RecordersController("att-1", env);
    await started(controller, "camera");
    await settle(() => expect(core.shell.calls("get_sessions_for_attempt")).toHaveLength(2));
    await settle(() => expect(core.session(other.id).status).toBe(status));
    if (status === "stopped") {
      expect(core.session(other.id)).toMatchObject({ stoppedAt: core.clock, errorMessage: INTERRUPTED_UNOWNED });
    }
  });

  it("never closes the sessions its own recorders own, however old", async () => {
    const controller = new RecordersController("att-1", env);
    await started(controller, "camera");
    core.clock += 60_000;
    await started(controller, "audio");
    await settle(() => expect(core.shell.calls("get_sessions_for_attempt")).toHaveLength(4));
    expect(core.sessions.map((s) => s.status)).toEqual(["recording", "recording"]);
  });

  it("a recorder error fails its session and leaves the other recorder running", async () => {
    const controller = new RecordersController("att-1", env);
    const camera = await started(controller, "camera");
    const microphone = await started(controller, "audio");
    camera.error("encoder gone");
    await settle(() => expect(core.session(1)).toMatchObject({ status: "failed", errorMessage: "encoder gone" }));
    microphone.piece(2_500);
    await settle(() => expect(core.session(2).totalChunks).toBe(1));
    await controller.stopAll();
    expect(core.session(1).status).toBe("failed");
    expect(core.session(2).status).toBe("completed");
  });

  it("a recorder that cannot start fails its session", async () => {
    env.createRecorder = () => {
      throw new DOMException("not supported", "NotSupportedError");
    };
    const controller = new RecordersController("att-1", env);
    controller.setStream("camera", liveStream());
    await settle(() => expect(core.sessions[0]?.status).toBe("failed"));
    expect(core.sessions[0].errorMessage).toBe("not supported");
  });

  it("a lost stream ends its session and the next stream opens a new one", async () => {
    const controller = new RecordersController("att-1", env);
    const first = await started(controller, "camera");
    first.piece(2_048);
    controller.setStream("camera", null);
    await settle(() => expect(core.session(1).status).toBe("completed"));
    expect(core.session(1).totalChunks).toBe(1);
    const second = await started(controller, "camera");
    second.piece(2_048);
    await settle(() => expect(core.session(2).totalChunks).toBe(1));
    // The attempt's camera chunks are numbered on across its sessions: the second piece does not take the
    // first one's file and place at the service.
    expect(core.blobs.map((b) => b.chunkIndex)).toEqual([0, 1]);
  });

  it("a stream without a live track starts nothing", async () => {
    const controller = new RecordersController("att-1", env);
    controller.setStream("camera", { getTracks: () => [{ readyState: "ended" }] } as unknown as MediaStream);
    await controller.stopAll();
    expect(core.shell.posted).toEqual([]);
  });
});

describe("stopAll", () => {
  it("stores the last piece before the session is completed, and starts nothing afterwards", async () => {
    const controller = new RecordersController("att-1", env);
    const camera = await started(controller, "camera");
    camera.lastPiece = new Blob([new Uint8Array(4_000)]);
    await controller.stopAll();
    expect(core.session(1)).toMatchObject({ status: "completed", stoppedAt: core.clock, totalChunks: 1, totalSize: 4_000 });
    const calls = core.shell.posted.length;
    controller.setStream("camera", liveStream());
    await Promise.resolve();
    expect(core.shell.posted.length).toBe(calls);
  });

  it("waits for a recorder that never stops at most 5 s, then completes its session", async () => {
    const controller = new RecordersController("att-1", env);
    const camera = await started(controller, "camera");
    const microphone = await started(controller, "audio");
    camera.lastPiece = null;
    microphone.lastPiece = null;
    vi.useFakeTimers();
    let done = false;
    const stopping = controller.stopAll().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(STOP_WAIT_MS - 1);
    expect(done).toBe(false);
    expect(core.sessions.map((s) => s.status)).toEqual(["recording", "recording"]);
    await vi.advanceTimersByTimeAsync(1);
    await stopping;
    expect(core.sessions.map((s) => s.status)).toEqual(["completed", "completed"]);
  });

  it("closes a session whose opening outlasted the stop, and records nothing in it", async () => {
    // The shell answers session creation only when the test lets it.
    const handlers = (window as unknown as { webkit: { messageHandlers: { ovaro: { postMessage: (m: { cmd: string }) => Promise<string> } } } })
      .webkit.messageHandlers;
    const post = handlers.ovaro.postMessage;
    let release = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    handlers.ovaro = { postMessage: async (message) => (message.cmd === "create_recording_session" ? gate.then(() => post(message)) : post(message)) };

    const controller = new RecordersController("att-1", env);
    controller.setStream("camera", liveStream());
    vi.useFakeTimers();
    const stopping = controller.stopAll();
    await vi.advanceTimersByTimeAsync(STOP_WAIT_MS);
    await stopping;
    vi.useRealTimers();
    release();
    await settle(() => expect(core.sessions[0]?.status).toBe("completed"));
    expect(recorders).toHaveLength(0);
  });
});

describe("a recorder whose student signs out", () => {
  it("makes every call of a piece under the sign-in it started in: one stored after the sign-out is refused, quietly", async () => {
    // The page knows its sign-in, as every signed-in page does.
    await getSession();
    const began = core.shell.session;
    const controller = new RecordersController("att-1", env);
    const camera = await started(controller, "camera");
    camera.piece(2_100);
    await settle(() => expect(core.session(1).totalChunks).toBe(1));

    // The student signs out while the next piece is on its way: the core's count moves on between the piece's
    // read of its session and its post.
    let signOutWithTheNextPiece = true;
    const read = core.shell.answers.get("get_recording_session") as (args: Args) => unknown;
    core.shell.answer("get_recording_session", (args: Args) => {
      if (signOutWithTheNextPiece) core.shell.beginSignOut();
      signOutWithTheNextPiece = false;
      return read(args);
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    camera.piece(2_200);
    await settle(() => expect(core.shell.refused).toHaveLength(1));
    const posts = core.shell.posted.filter((call) => call.cmd === "save_chunk_blob");
    expect(posts.map((call) => [call.args.chunkIndex, call.session])).toEqual([
      [0, began],
      [1, began],
    ]);
    expect(core.shell.refused.map((call) => call.cmd)).toEqual(["save_chunk_blob"]);
    // Nothing of the refused piece is kept: no file, no chunk row, no count in the session.
    expect(core.blobs.map((blob) => blob.bytes.length)).toEqual([2_100]);
    expect(core.shell.calls("add_video_chunk")).toHaveLength(1);
    expect(core.session(1).totalChunks).toBe(1);

    // Every later call of the recorders stays under that sign-in and is refused too, without a word.
    await controller.stopAll();
    const after = core.shell.posted.slice(core.shell.posted.indexOf(posts[1]) + 1);
    expect(after.length).toBeGreaterThan(0);
    expect(after.every((call) => call.session === began)).toBe(true);
    expect(core.shell.refused.length).toBe(after.length + 1);
    expect(core.session(1).status).toBe("recording");
    expect(warn).not.toHaveBeenCalled();
    warn.mockRestore();
  });
});
