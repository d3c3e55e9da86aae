// What the core holds of the exam's camera and microphone recordings, for the student who wants to see
// that they run: each recording's state, the pieces stored with their size, and how many pieces reached
// the service. Read when the student opens it; while it stays open, read again once the last read is 30 s
// old. Closing and opening it again within that time shows the last read.
import { useCallback, useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import * as core from "../../services/core";
import { sizeLabel } from "../../format/sizes";
import { Button } from "../../ui/controls";
import { systemClock, Timers, type Clock } from "../running/clock";
import "./recordingStatus.css";

export const RECORDING_STATUS_FRESH_MS = 30_000;

interface Reading {
  camera: core.RecordingSession | null;
  microphone: core.RecordingSession | null;
  stats: core.RecordingStats;
}

async function readStatus(attemptId: string, camera: boolean, microphone: boolean): Promise<Reading> {
  const [cameraSession, microphoneSession, stats] = await Promise.all([
    camera ? core.getActiveSession(attemptId, "camera") : Promise.resolve(null),
    microphone ? core.getActiveAudioSession(attemptId) : Promise.resolve(null),
    core.getRecordingStats(attemptId),
  ]);
  return { camera: cameraSession, microphone: microphoneSession, stats };
}

function Row({ label, session, sent, total }: { label: string; session: core.RecordingSession | null; sent: number; total: number }) {
  const state = session ? `Recording · ${session.totalChunks === 1 ? "1 piece" : `${session.totalChunks} pieces`}, ${sizeLabel(session.totalSize)}` : "Not recording";
  return (
    <div className="recording-status-row">
      <dt>{label}</dt>
      <dd>
        <span>{state}</span>
        <span className="small muted">{`${sent} of ${total} sent`}</span>
      </dd>
    </div>
  );
}

export function RecordingStatus({ attemptId, camera, microphone, clock = systemClock }: {
  attemptId: string;
  camera: boolean;
  microphone: boolean;
  clock?: Clock;
}) {
  const [open, setOpen] = useState(false);
  const [reading, setReading] = useState<Reading | null>(null);
  const [failed, setFailed] = useState(false);
  const readAt = useRef<number | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const panelId = useId();

  const read = useCallback(async () => {
    readAt.current = clock.now();
    try {
      setReading(await readStatus(attemptId, camera, microphone));
      setFailed(false);
    } catch (reason) {
      console.error("[AssessmentAttempt] Could not read the recording status:", reason instanceof Error ? reason.message : reason);
      setFailed(true);
    }
  }, [attemptId, camera, microphone, clock]);

  useEffect(() => {
    if (!open) return;
    const timers = new Timers(clock);
    // Reads when the last read is old, then looks again when it will be.
    const next = () => {
      const age = readAt.current === null ? Infinity : clock.now() - readAt.current;
      const old = age >= RECORDING_STATUS_FRESH_MS;
      if (old) void read();
      timers.after(old ? RECORDING_STATUS_FRESH_MS : RECORDING_STATUS_FRESH_MS - age, next);
    };
    next();
    return () => timers.stop();
  }, [open, read, clock]);

  // Escape closes the panel from its button or from inside it, and the focus goes back to the button, as a
  // keyboard student expects of anything that opens over the page.
  const closeOnEscape = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || !open) return;
    event.stopPropagation();
    setOpen(false);
    button.current?.focus();
  };

  return (
    <div className="recording-status" onKeyDown={closeOnEscape}>
      <Button ref={button} size="small" aria-expanded={open} aria-controls={panelId} onClick={() => setOpen((shown) => !shown)}>
        Recording status
      </Button>
      {open && (
        <div id={panelId} className="recording-status-panel" role="region" aria-label="Recording status">
          {reading === null ? (
            <p className="small">{failed ? "The recording status could not be read. It is tried again shortly." : "Reading the recording status…"}</p>
          ) : (
            <dl>
              {camera && <Row label="Camera" session={reading.camera} sent={reading.stats.uploadedVideoChunks} total={reading.stats.totalVideoChunks} />}
              {microphone && (
                <Row label="Microphone" session={reading.microphone} sent={reading.stats.uploadedAudioChunks} total={reading.stats.totalAudioChunks} />
              )}
            </dl>
          )}
        </div>
      )}
    </div>
  );
}
