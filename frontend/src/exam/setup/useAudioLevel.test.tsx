// @vitest-environment happy-dom
// The microphone's level meter: how loud the wave is, and how often the analyser is read.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount, unmountAll } from "../../test/render";
import { LEVEL_READ_MS, levelOf, useAudioLevel } from "./useAudioLevel";

describe("levelOf", () => {
  it.each([
    ["silence", new Uint8Array(64).fill(128), 0],
    ["a quiet wave", Uint8Array.from({ length: 64 }, (_, i) => (i % 2 ? 136 : 120)), 0.25],
    ["a loud wave fills the bar", Uint8Array.from({ length: 64 }, (_, i) => (i % 2 ? 255 : 0)), 1],
    ["no samples", new Uint8Array(0), 0],
  ])("%s", (_name, samples, level) => {
    expect(levelOf(samples)).toBeCloseTo(level, 5);
  });
});

describe("useAudioLevel", () => {
  let reads = 0;
  let frames = 0;
  beforeEach(() => {
    vi.useFakeTimers();
    reads = 0;
    frames = 0;
    class FakeContext {
      createAnalyser() {
        return {
          fftSize: 0,
          getByteTimeDomainData(samples: Uint8Array) {
            reads += 1;
            samples.fill(reads % 2 ? 255 : 0);
          },
        };
      }
      createMediaStreamSource() {
        return { connect: () => undefined, disconnect: () => undefined };
      }
      resume() {
        return Promise.resolve();
      }
      close() {
        return Promise.resolve();
      }
    }
    vi.stubGlobal("AudioContext", FakeContext);
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
      frames += 1;
      return setTimeout(() => callback(0), 16) as unknown as number;
    });
  });
  afterEach(() => {
    unmountAll();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  function Meter({ stream }: { stream: MediaStream | null }) {
    return <p>{useAudioLevel(stream)}</p>;
  }

  it("reads the analyser ten times a second, not on every frame, and stops with the view", () => {
    const page = mount(<Meter stream={{} as MediaStream} />);
    act(() => vi.advanceTimersByTime(1000));
    expect(reads).toBe(1000 / LEVEL_READ_MS);
    expect(frames).toBe(0);
    expect(page.text()).toBe(String(levelOf(new Uint8Array(2).fill(reads % 2 ? 255 : 0))));
    page.unmount();
    act(() => vi.advanceTimersByTime(1000));
    expect(reads).toBe(1000 / LEVEL_READ_MS);
  });

  it("reads nothing without a stream", () => {
    const page = mount(<Meter stream={null} />);
    act(() => vi.advanceTimersByTime(1000));
    expect(reads).toBe(0);
    expect(page.text()).toBe("0");
  });
});
