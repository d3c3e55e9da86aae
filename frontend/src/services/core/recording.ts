// The exam's recording sessions and the pieces they store.
import { invoke, post, type SignIn } from "../../bridge";
import type { CommandArgs } from "../../bridge/commands";
import { record, asNumber, parseJsonText } from "./values";

export type RecordingType = "camera" | "audio";

export interface RecordingSession {
  id: number;
  sessionType: string;
  status: string;
  startedAt: number;
  currentChunkIndex: number;
  totalChunks: number;
  totalSize: number;
}

// The core names the type `type` in its session rows; `sessionType` is read first.
export function recordingSessionOf(value: unknown): RecordingSession {
  const session = record(value);
  const type = session.sessionType ?? session.type;
  return {
    id: asNumber(session.id),
    sessionType: typeof type === "string" ? type : "",
    status: typeof session.status === "string" ? session.status : "",
    startedAt: asNumber(session.startedAt),
    currentChunkIndex: asNumber(session.currentChunkIndex),
    totalChunks: asNumber(session.totalChunks),
    totalSize: asNumber(session.totalSize),
  };
}

export interface RecordingSessionUpdate {
  status?: string;
  stoppedAt?: number;
  errorMessage?: string;
  currentChunkIndex?: number;
  totalChunks?: number;
  totalSize?: number;
}

export const createRecordingSession = async (attemptId: string, sessionType: RecordingType, under?: SignIn): Promise<number> => {
  const id = await invoke("create_recording_session", { attemptId, sessionType }, under);
  if (typeof id !== "number" || id <= 0) throw new Error(`create_recording_session answered ${JSON.stringify(id)}`);
  return id;
};
export const updateRecordingSession = (sessionId: number, update: RecordingSessionUpdate, under?: SignIn) =>
  invoke("update_recording_session", { sessionId, updateJson: JSON.stringify(update) }, under).then(() => undefined);
export const getRecordingSession = async (sessionId: number, under?: SignIn): Promise<RecordingSession | null> => {
  const value = parseJsonText<unknown>(await invoke("get_recording_session", { sessionId }, under));
  return value === null ? null : recordingSessionOf(value);
};
export const getSessionsForAttempt = async (attemptId: string, under?: SignIn): Promise<RecordingSession[]> => {
  const value = parseJsonText<unknown>(await invoke("get_sessions_for_attempt", { attemptId }, under));
  return Array.isArray(value) ? value.map(recordingSessionOf) : [];
};
// The pieces of the attempt not yet sent, by the recording session each belongs to: the video ones
// (camera, and the screen's under session 0) and the microphone's. Only their sessions are read.
export interface UnsentPiece {
  sessionId: number;
}
function unsentPieces(answer: unknown): UnsentPiece[] {
  const value = parseJsonText<unknown>(answer);
  return Array.isArray(value) ? value.map((row) => ({ sessionId: asNumber(record(row).sessionId, -1) })) : [];
}
export const getUnsentVideoPieces = async (attemptId: string) => unsentPieces(await invoke("get_pending_chunks", { attemptId }));
// A negative limit asks for every one.
export const getUnsentAudioPieces = async (attemptId: string) =>
  unsentPieces(await invoke("get_audio_chunks_for_upload", { attemptId, limit: -1 }));
export interface SavedChunk {
  filePath: string;
  sha256: string | null;
}
// "save_chunk_blob" with the bytes as they are, posted beside the bridge instead of as Base64 inside it.
export const saveChunkBytes = async (
  attemptId: string,
  chunkType: RecordingType,
  chunkIndex: number,
  bytes: Uint8Array<ArrayBuffer>,
  under?: SignIn,
): Promise<SavedChunk> => {
  const value = record(await post("save_chunk_blob", { attemptId, chunkType, chunkIndex }, bytes, under));
  if (typeof value.filePath !== "string" || value.filePath === "") throw new Error("save_chunk_blob answered no file");
  return { filePath: value.filePath, sha256: typeof value.sha256 === "string" ? value.sha256 : null };
};
export const addVideoChunk = (args: CommandArgs["add_video_chunk"], under?: SignIn) => invoke("add_video_chunk", args, under).then(() => undefined);
export const addAudioChunk = (args: CommandArgs["add_audio_chunk"], under?: SignIn) => invoke("add_audio_chunk", args, under).then(() => undefined);
