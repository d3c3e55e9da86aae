// @vitest-environment happy-dom
// The recorders hook inside a mounted view: it records the streams it is given, follows a replaced
// stream, and stops for good on `stopAll` or when the view leaves.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, useEffect, useState } from "react";
import { FakeShell } from "../../test/fakeShell";
import { fakeMediaRecorder, type MadeRecorder } from "../../test/mediaRecorder";
import { mount, unmountAll } from "../../test/render";
import { useRecorders, type Recorders } from "./useRecorders";

interface Session {
  id: number;
  type: string;
  status: string;
  startedAt: number;
}

let shell: FakeShell;
let sessions: Session[];
let made: MadeRecorder[];

function stream(): MediaStream {
  return { getTracks: () => [{ readyState: "live" }] } as unknown as MediaStream;
}

beforeEach(() => {
  sessions = [];
  made = [];
  vi.stubGlobal("MediaRecorder", fakeMediaRecorder(made));
  shell = new FakeShell()
    .install()
    .answer("get_sessions_for_attempt", () => JSON.stringify(sessions))
    .answer("create_recording_session", (args) => {
      sessions.push({ id: sessions.length + 1, type: String(args.sessionType), status: "recording", startedAt: Date.now() });
      return sessions.length;
    })
    .answer("update_recording_session", (args) => {
      Object.assign(sessions[Number(args.sessionId) - 1], JSON.parse(String(args.updateJson)));
      return null;
    });
});

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
});

let handle: Recorders | null = null;
function Probe(props: { camera: MediaStream | null; microphone: MediaStream | null }) {
  const recorders = useRecorders({ attemptId: "att-1", ...props });
  useEffect(() => {
    handle = recorders;
  }, [recorders]);
  return null;
}

const recording = () => sessions.filter((s) => s.status === "recording").map((s) => s.type).sort();

describe("useRecorders", () => {
  it("records each stream in one open session, even through strict mode's second mount", async () => {
    mount(<Probe camera={stream()} microphone={stream()} />);
    await vi.waitFor(() => expect(recording()).toEqual(["audio", "camera"]));
    await vi.waitFor(() => expect(made.filter((r) => r.state === "recording")).toHaveLength(2));
    await act(() => handle!.stopAll());
    expect(recording()).toEqual([]);
    expect(sessions.filter((s) => s.status === "completed").length).toBeGreaterThanOrEqual(2);
  });

  it("a lost camera stream closes its session, the next stream opens another, and after stopAll none", async () => {
    let setCamera: (next: MediaStream | null) => void = () => {};
    function Switcher() {
      const [camera, set] = useState<MediaStream | null>(stream);
      setCamera = set;
      return <Probe camera={camera} microphone={null} />;
    }
    mount(<Switcher />);
    await vi.waitFor(() => expect(recording()).toEqual(["camera"]));
    const open = () => sessions.filter((s) => s.status === "recording").map((s) => s.id);
    const firstId = open()[0];

    act(() => setCamera(null));
    await vi.waitFor(() => expect(recording()).toEqual([]));
    expect(sessions[firstId - 1].status).toBe("completed");

    act(() => setCamera(stream()));
    await vi.waitFor(() => expect(recording()).toEqual(["camera"]));
    expect(open()[0]).toBeGreaterThan(firstId);

    await act(() => handle!.stopAll());
    const created = shell.calls("create_recording_session").length;
    act(() => setCamera(stream()));
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(shell.calls("create_recording_session")).toHaveLength(created);
    expect(recording()).toEqual([]);
  });

  it("leaving the view closes the sessions it recorded", async () => {
    mount(<Probe camera={stream()} microphone={stream()} />);
    await vi.waitFor(() => expect(recording()).toEqual(["audio", "camera"]));
    unmountAll();
    await vi.waitFor(() => expect(recording()).toEqual([]));
  });
});
