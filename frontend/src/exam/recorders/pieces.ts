// What happens to each finished piece of a recorder: stored as a file by the core, registered for upload,
// and counted in its session. Pieces of one session go through one at a time, in the order recorded.
import {
  addAudioChunk,
  addVideoChunk,
  getRecordingSession,
  saveChunkBytes,
  unlessEnded,
  updateRecordingSession,
  type RecordingType,
  type SignIn,
} from "../../services/core";
import { dropDuplicatedBoxes } from "./mp4Boxes";

// Smaller pieces hold no usable media (a recorder stopped right after a slice, an empty header).
export const MIN_PIECE_BYTES = 2_048;
export const AUDIO_PIECE_MS = 10_000;

// Every call goes under the sign-in the recorder started in: a piece that comes after its student signed
// out is refused by the core and never lands among the next student's.
export async function storePiece(
  attemptId: string,
  type: RecordingType,
  sessionId: number,
  bytes: Uint8Array<ArrayBuffer>,
  under: SignIn,
): Promise<void> {
  const data = dropDuplicatedBoxes(bytes);
  // The stored session holds the next index: it is the one count that outlives a failed call of this page.
  const session = await getRecordingSession(sessionId, under);
  if (!session) throw new Error(`recording session ${sessionId} is gone`);
  const chunkIndex = session.currentChunkIndex;
  const saved = await saveChunkBytes(attemptId, type, chunkIndex, data, under);
  const size = data.length;
  const piece = { attemptId, sessionId, chunkIndex, filePath: saved.filePath, size, sha256: saved.sha256 };
  if (type === "camera") await addVideoChunk({ ...piece, chunkType: "camera" }, under);
  else await addAudioChunk({ ...piece, isSilent: false, duration: AUDIO_PIECE_MS }, under);
  await updateRecordingSession(
    sessionId,
    { currentChunkIndex: chunkIndex + 1, totalChunks: session.totalChunks + 1, totalSize: session.totalSize + size },
    under,
  );
}

// Runs the pieces of one session in order; a piece that cannot be stored is skipped and the next goes on.
// One refused because its student signed out is skipped without a word.
export class PieceQueue {
  private tail: Promise<void> = Promise.resolve();

  constructor(private readonly store: (bytes: Uint8Array<ArrayBuffer>) => Promise<void>) {}

  push(piece: Blob): void {
    if (piece.size < MIN_PIECE_BYTES) return;
    this.tail = this.tail
      .then(async () => this.store(new Uint8Array(await piece.arrayBuffer())))
      .catch(unlessEnded((reason) => console.warn("[Recorder] A recorded piece was skipped:", reason)));
  }

  // Settles once every piece pushed so far is stored or skipped.
  drained(): Promise<void> {
    return this.tail;
  }
}
