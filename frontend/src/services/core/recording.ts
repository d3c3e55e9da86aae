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
function sessionOrNull(answer: unknown): RecordingSession | null {
  const value = parseJsonText<unknown>(answer);
  return value === null ? null : recordingSessionOf(value);
}
// The session of a type that is still recording, or null.
export const getActiveSession = async (attemptId: string, sessionType: RecordingType) =>
  sessionOrNull(await invoke("get_active_session", { attemptId, sessionType }));
export const getActiveAudioSession = async (attemptId: string) => sessionOrNull(await invoke("get_active_audio_session", { attemptId }));
export interface RecordingStats {
  totalVideoChunks: number;
  uploadedVideoChunks: number;
  totalAudioChunks: number;
  uploadedAudioChunks: number;
}
export const getRecordingStats = async (attemptId: string): Promise<RecordingStats> => {
  const stats = record(parseJsonText<unknown>(await invoke("get_recording_stats", { attemptId })));
  return {
    totalVideoChunks: asNumber(stats.totalVideoChunks),
    uploadedVideoChunks: asNumber(stats.uploadedVideoChunks),
    totalAudioChunks: asNumber(stats.totalAudioChunks),
    uploadedAudioChunks: asNumber(stats.uploadedAudioChunks),
  };
};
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
