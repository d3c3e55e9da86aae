// @vitest-environment happy-dom
// The prohibited-program scan: which findings become events (a name the first time it is seen, again
// after it went away; more than one monitor on every scan), and the core calls of the scan and of
// closing everything.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeShell } from "../test/fakeShell";
import { mount, unmountAll, waitUntil } from "../test/render";
import type { ProhibitedProcess } from "../services/core";
import { ScanReporter, useProhibitedScan, type ProhibitedScan } from "./useProhibitedScan";

const obs: ProhibitedProcess = { name: "obs", pid: 41, category: "screen_recording" };
const teams: ProhibitedProcess = { name: "teams", pid: 42, category: "communication" };

describe("scan events", () => {
  function reporter() {
    const events: [string, string, Record<string, unknown>][] = [];
    return { events, take: new ScanReporter((type, detail, data) => events.push([type, detail, data])) };
  }

  it("reports a program the first time it is seen, not while it stays", () => {
    const { events, take } = reporter();
    take.take([obs], 1);
    take.take([obs, teams], 1);
    take.take([obs, teams], 1);
    expect(events).toEqual([
      ["prohibited_process_detected", "obs (screen_recording)", { name: "obs", pid: 41, category: "screen_recording" }],
      ["prohibited_process_detected", "teams (communication)", { name: "teams", pid: 42, category: "communication" }],
    ]);
  });

  it("forgets a program that went away, so its return is reported again", () => {
    const { events, take } = reporter();
    take.take([obs], 1);
    take.take([], 1);
    take.take([{ ...obs, pid: 99 }], 1);
    expect(events.map(([, , data]) => data.pid)).toEqual([41, 99]);
  });

  it("reports two processes of one name once", () => {
    const { events, take } = reporter();
    take.take([obs, { ...obs, pid: 43 }], 1);
    expect(events).toHaveLength(1);
  });

  it("reports more than one monitor on every scan, and one monitor never", () => {
    const { events, take } = reporter();
    take.take([], 2);
    take.take([], 2);
    take.take([], 1);
    take.take([], 3);
    expect(events).toEqual([
      ["multiple_monitors_detected", "2 monitors detected", { count: 2 }],
      ["multiple_monitors_detected", "2 monitors detected", { count: 2 }],
      ["multiple_monitors_detected", "3 monitors detected", { count: 3 }],
    ]);
  });
});

describe("the scan in a view", () => {
  let shell: FakeShell;
  let running: ProcessList;
  type ProcessList = ProhibitedProcess[];

  beforeEach(() => {
    running = [obs];
    shell = new FakeShell().install();
    shell
      .answer("scan_prohibited_processes", () => running)
      .answer("kill_and_rescan_prohibited_processes", () => {
        running = [];
        return running;
      })
      .answer("get_monitor_count", 2)
      .answer("save_activity_event", null);
  });

  afterEach(() => unmountAll());

  let latest: ProhibitedScan | null = null;
  function Probe({ periodMs, enabled = true }: { periodMs: number; enabled?: boolean }) {
    latest = useProhibitedScan({ enabled, periodMs, attemptId: "" });
    return <p>{`${latest.processes.map((p) => p.name).join(",")}|${latest.monitorCount}`}</p>;
  }

  it("scans at once and on every period, and reports with the attempt id it was given", async () => {
    const page = mount(<Probe periodMs={20} />);
    await waitUntil(() => expect(page.text()).toBe("obs|2"));
    await waitUntil(() => expect(shell.calls("scan_prohibited_processes").length).toBeGreaterThanOrEqual(3));
    const events = shell.calls("save_activity_event");
    expect(events.every((event) => event.attemptId === "")).toBe(true);
    expect(events.filter((event) => event.eventType === "prohibited_process_detected")).toHaveLength(1);
    expect(JSON.parse(events[0].metadata as string)).toEqual({ name: "obs", pid: 41, category: "screen_recording", detail: "obs (screen_recording)" });
    // Every scan asks for the monitors too.
    expect(shell.calls("get_monitor_count").length).toBeGreaterThanOrEqual(shell.calls("scan_prohibited_processes").length);
  });

  it("reports the process id the core gives as decimal text as a number", async () => {
    running = [{ ...obs, pid: "4242" as unknown as number }];
    const page = mount(<Probe periodMs={60_000} />);
    await waitUntil(() => expect(page.text()).toBe("obs|2"));
    await waitUntil(() => expect(shell.calls("save_activity_event").length).toBeGreaterThanOrEqual(1));
    const detected = shell.calls("save_activity_event").find((event) => event.eventType === "prohibited_process_detected");
    expect(JSON.parse(detected!.metadata as string)).toMatchObject({ name: "obs", pid: 4242 });
    expect(latest!.processes[0].pid).toBe(4242);
  });

  it("closes every listed program through the core and shows the list after the kill", async () => {
    const page = mount(<Probe periodMs={60_000} />);
    await waitUntil(() => expect(page.text()).toBe("obs|2"));
    const monitorsBefore = shell.calls("get_monitor_count").length;
    await act(() => latest!.closeAll());
    expect(page.text()).toBe("|2");
    expect(shell.calls("kill_and_rescan_prohibited_processes")).toHaveLength(1);
    expect(shell.calls("get_monitor_count").length).toBe(monitorsBefore + 1);
  });

  it("asks nothing while disabled", () => {
    // The first scan is sent as the view mounts, so a disabled scan shows at once.
    const page = mount(<Probe periodMs={20} enabled={false} />);
    expect(shell.calls("scan_prohibited_processes")).toHaveLength(0);
    page.unmount();
    mount(<Probe periodMs={20} />);
    expect(shell.calls("scan_prohibited_processes").length).toBeGreaterThan(0);
  });
});
