// @vitest-environment happy-dom
// The exam's camera and microphone recorders at the student's sign-out: they stop, their last pieces stored
// and their sessions closed, before the core is told to sign out and wipe; nothing of theirs comes after.
import { act, useEffect } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useRecorders } from "../exam/recorders/useRecorders";
import { useSession, type SessionState } from "../hooks/useSession";
import { FakeShell } from "../test/fakeShell";
import { fakeMediaRecorder, type MadeRecorder } from "../test/mediaRecorder";
import { mount, unmountAll, waitUntil } from "../test/render";
import { ToastProvider } from "../ui/overlays";
import { SessionProvider } from "./SessionProvider";

interface Session {
  id: number;
  type: string;
  status: string;
  startedAt: number;
}

const RECORDING_COMMANDS = ["create_recording_session", "update_recording_session", "get_recording_session", "save_chunk_blob", "add_video_chunk", "add_audio_chunk"];

let shell: FakeShell;
let sessions: Session[];
let live: MadeRecorder[];

const stream = () => ({ getTracks: () => [{ readyState: "live" }] }) as unknown as MediaStream;

beforeEach(() => {
  sessions = [];
  live = [];
  // Each recorder hands over a last piece when stopped, as the web view's does.
  vi.stubGlobal("MediaRecorder", fakeMediaRecorder(live, () => new Blob([new Uint8Array(3_000)])));
  const signedIn = {
    user: { id: "usr_1", role: "student", name: "Ada Obi", kyc_status: "verified" },
    tokens: { accessToken: "at-1" },
    expires: new Date(Date.now() + 3_600_000).toISOString(),
  };
  shell = new FakeShell()
    .install()
    .answer("get_session", JSON.stringify(signedIn))
    .answer("clear_session", null)
    .answer("sync_now", null)
    .answer("get_background_status", { running: true, waiting: 0, lastSentAt: null })
    .answer("get_network_state", { is_online: true, quality: "online" })
    .answer("list_unsent_work", [])
    .answer("check_unsubmitted_attempts", [])
    .answer("get_sessions_for_attempt", () => JSON.stringify(sessions))
    .answer("create_recording_session", (args) => {
      sessions.push({ id: sessions.length + 1, type: String(args.sessionType), status: "recording", startedAt: Date.now() });
      return sessions.length;
    })
    .answer("get_recording_session", (args) => JSON.stringify({ ...sessions[Number(args.sessionId) - 1], currentChunkIndex: 0 }))
    .answer("update_recording_session", (args) => {
      Object.assign(sessions[Number(args.sessionId) - 1], JSON.parse(String(args.updateJson)));
      return null;
    })
    .answer("save_chunk_blob", (args) => ({ filePath: `/data/${String(args.chunkType)}.bin`, sha256: null }))
    .answer("add_video_chunk", null)
    .answer("add_audio_chunk", null);
});

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
});

it("stops the camera and microphone, their last pieces stored, before the core is told to sign out", async () => {
  const session: { current?: SessionState } = {};
  const camera = stream();
  const microphone = stream();
  function Exam() {
    useRecorders({ attemptId: "att-1", camera, microphone });
    const state = useSession();
    useEffect(() => void (session.current = state));
    return null;
  }
  mount(
    <ToastProvider renderLink={(_to, label) => label}>
      <SessionProvider>
        <Exam />
      </SessionProvider>
    </ToastProvider>,
  );
  await waitUntil(() => expect(live.filter((recorder) => recorder.state === "recording")).toHaveLength(2));

  let signedOut: Promise<boolean> | undefined;
  act(() => void (signedOut = session.current!.signOut()));
  expect(await signedOut).toBe(true);

  const commands = shell.posted.map((call) => call.cmd);
  const signOutAt = commands.indexOf("clear_session");
  expect(signOutAt).toBeGreaterThan(0);
  // The last pieces stored and every session closed before the sign-out (strict mode's first mount had
  // a pair of its own); nothing recorded after it.
  const before = shell.posted.slice(0, signOutAt);
  expect(new Set(before.filter((call) => call.cmd === "save_chunk_blob").map((call) => call.args.chunkType))).toEqual(new Set(["audio", "camera"]));
  expect(sessions.map((s) => s.status)).toEqual(sessions.map(() => "completed"));
  const closed = before.filter((call) => call.cmd === "update_recording_session" && String(call.args.updateJson).includes('"completed"'));
  expect(closed).toHaveLength(sessions.length);
  expect(commands.slice(signOutAt + 1).filter((cmd) => RECORDING_COMMANDS.includes(cmd))).toEqual([]);
  expect(live.every((recorder) => recorder.state === "inactive")).toBe(true);
});
