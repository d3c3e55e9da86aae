// Sending a message with files: each file goes up first through its own signed upload address, then the
// message names what was uploaded. A file that does not arrive stops the message, so nothing is sent with
// a missing attachment.
import { APIRoutes } from "../services/apiRoutes";

export interface SendDeps {
  // A service call with the session's credentials, answered as parsed JSON.
  api: <T>(url: string, options: { method: string; body: unknown }) => Promise<T>;
  // One PUT to a signed address: the address is the credential, so no other is sent.
  put: (url: string, file: Blob, contentType: string) => Promise<{ ok: boolean; status: number }>;
}

interface UploadAddress {
  upload_url: string;
  storage_key: string;
}

export const UPLOAD_FAILED_TEXT = "A file could not be uploaded. Your message was not sent; please try again.";

export class UploadFailedError extends Error {
  constructor() {
    super(UPLOAD_FAILED_TEXT);
    this.name = "UploadFailedError";
  }
}

export async function sendMessage(deps: SendDeps, thread: string, text: string, files: File[]): Promise<void> {
  const attachments = [];
  for (const file of files) {
    const contentType = file.type || "application/octet-stream";
    const address = await deps.api<UploadAddress>(APIRoutes.messageAttachmentUploadUrl(), {
      method: "POST",
      body: { content_type: contentType, file_name: file.name },
    });
    const stored = await deps.put(address.upload_url, file, contentType);
    if (!stored.ok) throw new UploadFailedError();
    attachments.push({ storage_key: address.storage_key, file_name: file.name, content_type: contentType });
  }
  await deps.api(APIRoutes.messageThreadMessages(thread), { method: "POST", body: { body: text, attachments } });
}

export const browserPut: SendDeps["put"] = (url, file, contentType) =>
  fetch(url, { method: "PUT", body: file, headers: { "Content-Type": contentType } });

interface StartedThread {
  thread: { id: string };
}

// A new conversation with one person, opened by the student's first message: answers the new thread's id.
export async function startConversation(
  deps: Pick<SendDeps, "api">,
  recipientId: string,
  subject: string,
  text: string,
): Promise<string> {
  const answer = await deps.api<StartedThread>(APIRoutes.messageThreads(), {
    method: "POST",
    body: { recipient_id: recipientId, subject, body: text },
  });
  return answer.thread.id;
}
