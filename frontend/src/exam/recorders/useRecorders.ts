// The camera and microphone recorders of the exam: each records while its stream is live, and stops when
// the exam is submitted (`stopAll`), when the view leaves, or when the student signs out (before the core
// wipes their data; a sign-out soon after the view left waits for the stop still under way).
import { useEffect, useMemo, useRef } from "react";
import { useStopAtSignOut } from "../../hooks/useSession";
import { browserEnvironment, RecordersController } from "./recorder";

export interface RecordersOptions {
  attemptId: string;
  camera: MediaStream | null;
  microphone: MediaStream | null;
}

export interface Recorders {
  // Stops both recorders, waiting for each at most 5 s, and closes their sessions.
  stopAll: () => Promise<void>;
}

export function useRecorders({ attemptId, camera, microphone }: RecordersOptions): Recorders {
  const controller = useRef<RecordersController | null>(null);
  const streams = useRef({ camera, microphone });
  streams.current = { camera, microphone };
  const stopAtSignOut = useStopAtSignOut();

  // The controller lives as long as the view for this attempt; a stopped one never records again.
  useEffect(() => {
    const current = new RecordersController(attemptId, browserEnvironment());
    const release = stopAtSignOut?.(() => current.stopAll());
    controller.current = current;
    current.setStream("camera", streams.current.camera);
    current.setStream("audio", streams.current.microphone);
    return () => {
      void current.stopAll().finally(() => release?.());
      if (controller.current === current) controller.current = null;
    };
  }, [attemptId, stopAtSignOut]);

  useEffect(() => controller.current?.setStream("camera", camera), [camera]);
  useEffect(() => controller.current?.setStream("audio", microphone), [microphone]);

  return useMemo(() => ({ stopAll: () => controller.current?.stopAll() ?? Promise.resolve() }), []);
}
