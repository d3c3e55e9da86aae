// File answers (exam and assignment work): each picked file is hashed, stored on the device under a key
// of its own, uploaded, and described in the answer's metadata. A file that could not be uploaded stays
// on the device and can be uploaded again later.
import type * as core from "../../services/core";
import { bytesToBase64 } from "../../format/base64";
import type { AnswerValue } from "./answerQueue";

export interface AttachedFile {
  deviceKey: string;
  fileName: string;
  fileSize: number;
  contentType: string;
  hash: string;
  // Empty until the service holds the file.
  storageKey: string;
  fileUrl: string | null;
}

export interface FileCore {
  saveAttachment(args: { questionId: string; attemptId: string; fileBase64: string; fileHash: string; metadata: Record<string, unknown> }): Promise<void>;
  getAttachment(questionId: string, attemptId: string): Promise<unknown>;
  uploadAttachment(args: Parameters<typeof core.uploadAttachment>[0]): Promise<Record<string, unknown>>;
}

export interface FileTarget {
  attemptId: string;
  assessmentId: string;
  // The real question id; each file gets a device key derived from it.
  questionId: string;
}

// A picked file as the page reads it (a DOM File fits).
export interface PickedFile {
  name: string;
  size: number;
  type: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export const isUploaded = (file: AttachedFile) => file.storageKey !== "";

export async function sha256Hex(bytes: ArrayBuffer): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

// Several files of one question live side by side on the device, each under its own key.
export function deviceKeyOf(questionId: string, hash: string): string {
  return `${questionId}#${hash.slice(0, 16)}`;
}

// Sends a stored file to the service. It counts as uploaded only with status "uploaded" and a storage
// key; any other answer, or a failure, leaves it on the device only.
export async function uploadFile(core: FileCore, target: FileTarget, file: AttachedFile): Promise<AttachedFile> {
  try {
    const answer = await core.uploadAttachment({
      questionId: file.deviceKey,
      attemptId: target.attemptId,
      assessmentId: target.assessmentId,
      fileName: file.fileName,
      contentType: file.contentType,
      answerQuestionId: target.questionId,
    });
    const storageKey = typeof answer.storageKey === "string" ? answer.storageKey : "";
    if (answer.uploadStatus !== "uploaded" || storageKey === "") return { ...file, storageKey: "", fileUrl: null };
    return { ...file, storageKey, fileUrl: typeof answer.fileUrl === "string" && answer.fileUrl !== "" ? answer.fileUrl : null };
  } catch {
    return { ...file, storageKey: "", fileUrl: null };
  }
}

export interface AttachOutcome {
  files: AttachedFile[];
  // Names of picked files that could not even be stored on the device.
  notStored: string[];
}

// Adds the picked files to those already attached: a file whose content is already attached (or was
// picked twice) is skipped; each new one is stored on the device, then uploaded.
export async function attachFiles(core: FileCore, target: FileTarget, attached: AttachedFile[], picked: PickedFile[]): Promise<AttachOutcome> {
  const files = [...attached];
  const known = new Set(attached.map((file) => file.hash));
  const notStored: string[] = [];
  for (const pick of picked) {
    const bytes = await pick.arrayBuffer();
    const hash = await sha256Hex(bytes);
    if (known.has(hash)) continue;
    known.add(hash);
    const file: AttachedFile = {
      deviceKey: deviceKeyOf(target.questionId, hash),
      fileName: pick.name,
      fileSize: pick.size,
      contentType: pick.type || "application/octet-stream",
      hash,
      storageKey: "",
      fileUrl: null,
    };
    try {
      await core.saveAttachment({
        questionId: file.deviceKey,
        attemptId: target.attemptId,
        fileBase64: bytesToBase64(new Uint8Array(bytes)),
        fileHash: hash,
        metadata: { questionId: file.deviceKey, attemptId: target.attemptId, fileName: file.fileName, mimeType: file.contentType, size: file.fileSize },
      });
    } catch {
      notStored.push(pick.name);
      continue;
    }
    files.push(await uploadFile(core, target, file));
  }
  return { files, notStored };
}

// Uploads again every file that is only on the device. A file the device no longer holds cannot be sent
// and stays pending.
export async function retryUploads(core: FileCore, target: FileTarget, files: AttachedFile[]): Promise<AttachedFile[]> {
  const next: AttachedFile[] = [];
  for (const file of files) {
    if (isUploaded(file) || (await core.getAttachment(file.deviceKey, target.attemptId).catch(() => null)) === null) next.push(file);
    else next.push(await uploadFile(core, target, file));
  }
  return next;
}

// The answer that describes the attached files: the student's text or else the file names, the first
// uploaded file's address, and the files in the metadata.
export function fileAnswerValue(questionId: string, files: AttachedFile[], text = ""): AnswerValue {
  const names = files.map((file) => file.fileName);
  return {
    answerText: text.trim() !== "" ? text : names.join(", "),
    answerUrl: files.find((file) => isUploaded(file) && file.fileUrl !== null)?.fileUrl ?? null,
    metadata: {
      attachmentId: questionId,
      files: files.map(({ storageKey, fileName, fileSize, contentType, hash }) => ({ storageKey, fileName, fileSize, contentType, hash })),
      file_names: names,
      fileCount: files.length,
      uploadStatus: files.every(isUploaded) ? "uploaded" : "pending",
    },
  };
}

// The attached files of a saved answer. Only the first uploaded file's address is kept in the answer.
export function filesOfAnswer(questionId: string, value: AnswerValue | null | undefined): AttachedFile[] {
  const listed = value?.metadata?.files;
  if (!Array.isArray(listed)) return [];
  let url = value?.answerUrl ?? null;
  const files: AttachedFile[] = [];
  for (const entry of listed) {
    if (typeof entry !== "object" || entry === null) continue;
    const item = entry as Record<string, unknown>;
    const hash = typeof item.hash === "string" ? item.hash : "";
    if (hash === "") continue;
    const storageKey = typeof item.storageKey === "string" ? item.storageKey : "";
    files.push({
      deviceKey: deviceKeyOf(questionId, hash),
      fileName: typeof item.fileName === "string" ? item.fileName : "file",
      fileSize: typeof item.fileSize === "number" ? item.fileSize : 0,
      contentType: typeof item.contentType === "string" ? item.contentType : "application/octet-stream",
      hash,
      storageKey,
      fileUrl: storageKey !== "" ? url : null,
    });
    if (storageKey !== "") url = null;
  }
  return files;
}

// The student's own text of a file answer: empty when the text only names the files.
export function noteOfAnswer(questionId: string, value: AnswerValue | null | undefined): string {
  if (!value) return "";
  const names = filesOfAnswer(questionId, value).map((file) => file.fileName).join(", ");
  return names !== "" && value.answerText === names ? "" : value.answerText;
}

// The answer with a new text beside the files already attached (a plain text answer without files).
export function answerWithNote(questionId: string, value: AnswerValue | null | undefined, note: string): AnswerValue {
  const files = filesOfAnswer(questionId, value);
  return files.length > 0 ? fileAnswerValue(questionId, files, note) : { answerText: note, answerUrl: null, metadata: null };
}
