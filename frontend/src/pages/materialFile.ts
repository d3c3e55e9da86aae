// The document of a material for the reader: the copy kept on this computer while it is the current one or
// while the service cannot be reached, otherwise a download, which is then kept for the next opening.
import { unlessEnded, type KeptMaterial, type SignIn } from "../services/core";
import { base64ToBytes, bytesToBase64 } from "../format/base64";
import { ReplyTooLarge } from "../services/boundedReply";

export interface MaterialFileCore {
  getKeptMaterial(materialId: string): Promise<KeptMaterial | null>;
  keepMaterial(materialId: string, version: string, dataBase64: string, under: SignIn): Promise<void>;
  // Whether the network can be used now; a failure of the question counts as online.
  isOnline(): Promise<boolean>;
  // The sign-in as it is now: a download is kept under the sign-in it began in.
  signInNow(): SignIn;
}

export interface MaterialFile {
  id: string;
  file_url: string;
  updated_at?: string;
}

// Opened offline, and never opened on this computer before. Offline is the computer's network state, never
// guessed from a failed download.
export class NotKeptOfflineError extends Error {
  constructor() {
    super("You're offline and this document hasn't been opened on this computer yet. Connect to the internet to read it.");
    this.name = "NotKeptOfflineError";
  }
}

// The download failed while the computer is online: the service answered `status`, or (null) the transfer
// broke off before a whole answer came.
export class DownloadFailedError extends Error {
  constructor(readonly status: number | null) {
    super(status === null ? "the download broke off" : `HTTP ${status}`);
    this.name = "DownloadFailedError";
  }
}

// What the reader tells the student when the document cannot be shown: offline only when offline, and
// any other failure as what it is, with what the student can do. `offline`: the network coming back is
// what the document waits for.
export function failureNotice(reason: unknown): { tone: "info" | "error"; text: string; offline?: true } {
  if (reason instanceof NotKeptOfflineError) return { tone: "info", text: reason.message, offline: true };
  if (reason instanceof DownloadFailedError && reason.status === null)
    return { tone: "error", text: "This document could not be downloaded: the connection broke off before it arrived. Open it again in a moment." };
  if (reason instanceof DownloadFailedError)
    return { tone: "error", text: `The course service could not give this document (error ${reason.status}). Open it again later; if it stays so, tell your lecturer.` };
  if (reason instanceof ReplyTooLarge)
    return { tone: "error", text: "This document is too large to open here. Tell your lecturer that it could not be opened." };
  return { tone: "error", text: "This document could not be opened: the file may be damaged or not a PDF. If it stays so, tell your lecturer." };
}

// Which copy of the document the service lists: its change time and its address without the query, which
// for a presigned address changes at every listing.
export function materialVersion(material: MaterialFile): string {
  return `${material.updated_at ?? ""} ${material.file_url.split("?")[0]}`;
}

async function keptCopy(core: MaterialFileCore, materialId: string): Promise<KeptMaterial | null> {
  try {
    return await core.getKeptMaterial(materialId);
  } catch (reason) {
    console.warn("[material] the kept copy could not be read:", reason);
    return null;
  }
}

async function online(core: MaterialFileCore): Promise<boolean> {
  try {
    return await core.isOnline();
  } catch {
    return true;
  }
}

export async function loadMaterialFile(
  core: MaterialFileCore,
  download: (url: string) => Promise<ArrayBuffer>,
  material: MaterialFile,
): Promise<ArrayBuffer> {
  const version = materialVersion(material);
  const under = core.signInNow();
  const kept = await keptCopy(core, material.id);
  if (kept && (kept.version === version || !(await online(core)))) return base64ToBytes(kept.dataBase64).buffer;
  let bytes: ArrayBuffer;
  try {
    bytes = await download(material.file_url);
  } catch (reason) {
    // An older copy is still worth reading while the current one cannot be had.
    if (kept) return base64ToBytes(kept.dataBase64).buffer;
    if (!(await online(core))) throw new NotKeptOfflineError();
    // A fetch that never got a whole answer fails with a TypeError; online, that is a broken download.
    throw reason instanceof TypeError ? new DownloadFailedError(null) : reason;
  }
  core
    .keepMaterial(material.id, version, bytesToBase64(new Uint8Array(bytes)), under)
    .catch(unlessEnded((reason) => console.warn("[material] the document was not kept for offline reading:", reason)));
  return bytes;
}
