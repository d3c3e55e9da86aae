import { beforeAll, describe, expect, it } from "vitest";
import type { CommandArgs } from "../../bridge/commands";
import { answerWithNote, attachFiles, deviceKeyOf, fileAnswerValue, filesOfAnswer, noteOfAnswer, retryUploads, sha256Hex, type FileCore, type PickedFile } from "./fileAnswers";

const target = { attemptId: "att_1", assessmentId: "asm_1", questionId: "q_mid_5" };

function picked(name: string, content: string, type = "image/png"): PickedFile {
  const bytes = new TextEncoder().encode(content);
  return { name, size: bytes.length, type, arrayBuffer: async () => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer };
}

// Digests of the contents the tests pick, made by the function the first test checks against a known value.
const digests = new Map<string, string>();
const sha = (content: string) => digests.get(content)!;
beforeAll(async () => {
  for (const content of ["same", "other", "one", "two", "pending", "fine", "x"]) {
    digests.set(content, await sha256Hex(new TextEncoder().encode(content).buffer as ArrayBuffer));
  }
});

// A device store and a service that answers each upload by the file's name.
function fakeCore(uploadOf: (fileName: string) => Record<string, unknown> | Error = (fileName) => ({ uploadStatus: "uploaded", storageKey: `k/${fileName}`, fileUrl: `https://files/${fileName}` })) {
  const stored = new Map<string, { fileBase64: string; fileHash: string; metadata: Record<string, unknown> }>();
  const uploads: CommandArgs["upload_attachment"][] = [];
  const core: FileCore = {
    async saveAttachment(args) {
      stored.set(args.questionId, args);
    },
    async getAttachment(questionId) {
      return stored.has(questionId) ? { fileBase64: stored.get(questionId)!.fileBase64, metadata: "{}" } : null;
    },
    async uploadAttachment(args) {
      uploads.push(args);
      const answer = uploadOf(args.fileName);
      if (answer instanceof Error) throw answer;
      return answer;
    },
  };
  return { core, stored, uploads };
}

describe("file answers", () => {
  it("hash as lowercase hexadecimal SHA-256 and key each file by question id, '#' and 16 digits of it", async () => {
    const abc = await sha256Hex(new TextEncoder().encode("abc").buffer as ArrayBuffer);
    expect(abc).toBe("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    expect(deviceKeyOf("q_mid_5", abc)).toBe("q_mid_5#ba7816bf8f01cfea");
  });

  it("store and upload a file once when the same content is picked twice, in one pick or later", async () => {
    const { core, stored, uploads } = fakeCore();
    const first = await attachFiles(core, target, [], [picked("a.png", "same"), picked("copy.png", "same"), picked("b.png", "other")]);
    const again = await attachFiles(core, target, first.files, [picked("renamed.png", "same")]);
    expect(again.files.map((file) => file.fileName)).toEqual(["a.png", "b.png"]);
    expect([...stored.keys()]).toEqual([deviceKeyOf("q_mid_5", sha("same")), deviceKeyOf("q_mid_5", sha("other"))]);
    expect(uploads.map((upload) => upload.fileName)).toEqual(["a.png", "b.png"]);
    const key = deviceKeyOf("q_mid_5", sha("same"));
    expect(stored.get(key)).toEqual({
      questionId: key,
      attemptId: "att_1",
      fileBase64: btoa("same"),
      fileHash: sha("same"),
      metadata: { questionId: key, attemptId: "att_1", fileName: "a.png", mimeType: "image/png", size: 4 },
    });
    expect(uploads[0]).toEqual({ questionId: key, attemptId: "att_1", assessmentId: "asm_1", fileName: "a.png", contentType: "image/png", answerQuestionId: "q_mid_5" });
  });

  it("describe all-uploaded files in the answer, with the first file's address", async () => {
    const { core } = fakeCore();
    const { files } = await attachFiles(core, target, [], [picked("a.png", "one"), picked("b.pdf", "two", "application/pdf")]);
    expect(fileAnswerValue("q_mid_5", files)).toEqual({
      answerText: "a.png, b.pdf",
      answerUrl: "https://files/a.png",
      metadata: {
        attachmentId: "q_mid_5",
        files: [
          { storageKey: "k/a.png", fileName: "a.png", fileSize: 3, contentType: "image/png", hash: sha("one") },
          { storageKey: "k/b.pdf", fileName: "b.pdf", fileSize: 3, contentType: "application/pdf", hash: sha("two") },
        ],
        file_names: ["a.png", "b.pdf"],
        fileCount: 2,
        uploadStatus: "uploaded",
      },
    });
    expect(fileAnswerValue("q_mid_5", files, "My sketch").answerText).toBe("My sketch");
  });

  it.each([
    ["queued by the core", { uploadStatus: "queued", storageKey: "", fileUrl: null }],
    ["uploaded without a storage key", { uploadStatus: "uploaded", storageKey: "", fileUrl: "https://files/x" }],
    ["refused", new Error("network")],
  ])("keep a file %s on the device only and mark the answer pending", async (_case, answer) => {
    const { core } = fakeCore((fileName) => (fileName === "b.png" ? answer : { uploadStatus: "uploaded", storageKey: `k/${fileName}`, fileUrl: `https://files/${fileName}` }));
    const { files } = await attachFiles(core, target, [], [picked("b.png", "pending"), picked("a.png", "fine")]);
    const value = fileAnswerValue("q_mid_5", files);
    expect(value.answerUrl).toBe("https://files/a.png");
    expect(value.metadata).toMatchObject({ uploadStatus: "pending", fileCount: 2 });
    expect((value.metadata!.files as { storageKey: string }[]).map((file) => file.storageKey)).toEqual(["", "k/a.png"]);
  });

  it("upload again only what is pending, and read the files back from a saved answer", async () => {
    let online = false;
    const { core, uploads } = fakeCore((fileName) => (online ? { uploadStatus: "uploaded", storageKey: `k/${fileName}`, fileUrl: `https://files/${fileName}` } : new Error("offline")));
    const { files } = await attachFiles(core, target, [], [picked("a.png", "one")]);
    online = true;
    const [restored] = filesOfAnswer("q_mid_5", fileAnswerValue("q_mid_5", files));
    expect(restored).toMatchObject({ deviceKey: deviceKeyOf("q_mid_5", sha("one")), storageKey: "" });
    const retried = await retryUploads(core, target, [restored]);
    expect(uploads.map((upload) => upload.fileName)).toEqual(["a.png", "a.png"]);
    const value = fileAnswerValue("q_mid_5", retried);
    expect(value.metadata).toMatchObject({ uploadStatus: "uploaded" });
    expect(filesOfAnswer("q_mid_5", value)[0]).toMatchObject({ storageKey: "k/a.png", fileUrl: "https://files/a.png" });
    await retryUploads(core, target, retried);
    expect(uploads).toHaveLength(2);
  });

  it("skip a file the device could not store, and leave a pending file the device lost unsent", async () => {
    const { core, stored, uploads } = fakeCore();
    core.saveAttachment = async () => {
      throw new Error("disk full");
    };
    const outcome = await attachFiles(core, target, [], [picked("a.png", "one")]);
    expect(outcome).toEqual({ files: [], notStored: ["a.png"] });
    const lost = filesOfAnswer("q_mid_5", { answerText: "", answerUrl: null, metadata: { files: [{ hash: sha("x"), fileName: "x.png", storageKey: "" }] } });
    expect(stored.size).toBe(0);
    expect(await retryUploads(core, target, lost)).toEqual(lost);
    expect(uploads).toHaveLength(0);
  });
});

describe("the note beside a file answer", () => {
  const uploaded = fileAnswerValue("q5", [
    { storageKey: "store/a.png", fileName: "a.png", fileSize: 3, contentType: "image/png", hash: "ab".repeat(32), fileUrl: "https://files.test/a.png" },
  ] as Parameters<typeof fileAnswerValue>[1]);

  it.each([
    ["no answer", null, ""],
    ["files only: the text names them", uploaded, ""],
    ["files and a note", { ...uploaded, answerText: "tested" }, "tested"],
    ["a plain text answer", { answerText: "just text", answerUrl: null, metadata: null }, "just text"],
  ])("%s", (_name, value, note) => {
    expect(noteOfAnswer("q5", value)).toBe(note);
  });

  it("keeps the files when the note changes, and is a plain answer without files", () => {
    expect(answerWithNote("q5", uploaded, "tested")).toEqual({ ...uploaded, answerText: "tested" });
    expect(answerWithNote("q5", uploaded, "")).toEqual(uploaded);
    expect(answerWithNote("q5", null, "draft")).toEqual({ answerText: "draft", answerUrl: null, metadata: null });
  });
});
