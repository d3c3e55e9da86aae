// What the core holds of the exam's camera and microphone recordings, for the student who wants to see
// that they run: each recording's state, the pieces stored with their size, and how many of those pieces
// reached the service. Read when the student opens it; while it stays open, read again once the last read
// is 30 s old. Closing and opening it again within that time shows the last read.
import { useCallback, useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import * as core from "../../services/core";
import { sizeLabel } from "../../format/sizes";
import { Button } from "../../ui/controls";
import { systemClock, Timers, type Clock } from "../running/clock";
import "./recordingStatus.css";

export const RECORDING_STATUS_FRESH_MS = 30_000;

// One recording as the student reads it: whether it runs, and its pieces, their size and how many of them
// reached the service. Each counts only its own pieces: the camera's among the attempt's video pieces,
// which hold the screen recording's too.
interface RecordingFigures {
  recording: boolean;
  pieces: number;
  size: number;
  sent: number;
}

interface Reading {
  camera: RecordingFigures;
  microphone: RecordingFigures;
}

// The figures of the recording whose sessions are of `type`: the pieces its sessions stored, less those of
// its sessions still waiting to be sent.
function figuresOf(type: core.RecordingType, sessions: core.RecordingSession[], unsent: core.UnsentPiece[]): RecordingFigures {
  const own = sessions.filter((session) => session.sessionType === type);
  const ids = new Set(own.map((session) => session.id));
  const pieces = own.reduce((sum, session) => sum + session.totalChunks, 0);
  const waiting = unsent.filter((piece) => ids.has(piece.sessionId)).length;
  return {
    recording: own.some((session) => session.status === "recording"),
    pieces,
    size: own.reduce((sum, session) => sum + session.totalSize, 0),
    // A piece is counted in its session a moment after its row is written: never fewer than none sent.
    sent: Math.max(0, pieces - waiting),
  };
}

async function readStatus(attemptId: string, camera: boolean, microphone: boolean): Promise<Reading> {
  const [sessions, video, audio] = await Promise.all([
    core.getSessionsForAttempt(attemptId),
    camera ? core.getUnsentVideoPieces(attemptId) : Promise.resolve([]),
    microphone ? core.getUnsentAudioPieces(attemptId) : Promise.resolve([]),
  ]);
  return { camera: figuresOf("camera", sessions, video), microphone: figuresOf("audio", sessions, audio) };
}

function Row({ label, figures }: { label: string; figures: RecordingFigures }) {
  const pieces = figures.pieces === 1 ? "1 piece" : `${figures.pieces} pieces`;
  const state = `${figures.recording ? "Recording" : "Not recording"}${figures.pieces > 0 ? ` · ${pieces}, ${sizeLabel(figures.size)}` : ""}`;
  return (
    <div className="recording-status-row">
      <dt>{label}</dt>
      <dd>
        <span>{state}</span>
        <span className="small muted">{figures.pieces > 0 ? `${figures.sent} of ${figures.pieces} sent` : "Nothing to send yet"}</span>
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

  // Escape pressed elsewhere (the student back in a question) closes it too, and leaves the focus there.
  useEffect(() => {
    if (!open) return;
    const closeFromPage = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented) setOpen(false);
    };
    document.addEventListener("keydown", closeFromPage);
    return () => document.removeEventListener("keydown", closeFromPage);
  }, [open]);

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
              {camera && <Row label="Camera" figures={reading.camera} />}
              {microphone && <Row label="Microphone" figures={reading.microphone} />}
            </dl>
          )}
        </div>
      )}
    </div>
  );
}
