"""The exam's camera and microphone recorders in the real window: their pieces as the core stores them.

    recorder_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The test program gives the web view WebKit's synthetic camera and microphone. The recorder module of the
pages is bundled on its own and put into the signed-in page, where it records both through the page bridge
into the core; the test then reads the stored pieces back through the core and checks them as files.
"""
import base64
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

import pages_test
from harness import parse_page_test_options, patience, probe_video_bytes, wait_for
from pages_test import CHUNK_ROUTE, DEMO, PagesCase

FRONTEND = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "frontend")
RECORDER = os.path.join(FRONTEND, "src", "exam", "recorders", "recorder.ts")
# The pages' tools run on the Node.js that the set-up pins, not on the system's.
NODE = os.path.join(FRONTEND, "..", "deps", "node", "node_modules", ".bin", "node")
ATTEMPT = "recorder-window-check"
# The page stores no smaller piece: it holds no usable media.
MIN_PIECE_BYTES = 2_048
# The service holds each piece sent to it past the core's one-minute wait for an answer: the pieces stay
# unsent, with their files, for the case to read back as stored. (A piece the service took would be gone from
# the pieces waiting and from the disk; a refusal would count a try at every 10 s round, and five tries end
# a piece's wait.)
HELD_UPLOAD_MS = 120_000

# Starts the recorders on a 640×480 camera stream and a microphone stream, as the exam asks for them; the
# controller stays on the page for the test. Every piece the web view hands to a recorder is kept aside as
# well (`window.__handed`), for the case to compare with what the core stored.
START = """
const done = arguments[arguments.length - 1];
const attemptId = arguments[0];
Promise.all([
  navigator.mediaDevices.getUserMedia({video: {width: 640, height: 480, frameRate: 15}, audio: false}),
  navigator.mediaDevices.getUserMedia({audio: true, video: false}),
]).then(([camera, microphone]) => {
    const probe = window.__recorderProbe;
    const environment = probe.browserEnvironment();
    const createRecorder = environment.createRecorder;
    window.__handed = [];
    environment.createRecorder = (stream, options) => {
      const recorder = createRecorder(stream, options);
      const kind = stream.getVideoTracks().length ? 'camera' : 'audio';
      recorder.addEventListener('dataavailable', (event) => window.__handed.push({kind, blob: event.data}));
      return recorder;
    };
    window.__recorders = new probe.RecordersController(attemptId, environment);
    window.__recorders.setStream('camera', camera);
    window.__recorders.setStream('audio', microphone);
    done('started');
  }, (error) => done('devices refused: ' + error.name + ': ' + error.message));
"""

# The pieces the web view handed to the recorders of one kind ("camera" or "audio"), in order, as Base64.
HANDED = """
const done = arguments[arguments.length - 1];
const handed = window.__handed.filter((piece) => piece.kind === arguments[0]);
Promise.all(handed.map(async (piece) => {
  const bytes = new Uint8Array(await piece.blob.arrayBuffer());
  let text = '';
  for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  return btoa(text);
})).then(done, (error) => done('reading failed: ' + error));
"""

STOP = """
const done = arguments[arguments.length - 1];
window.__recorders.stopAll().then(() => done('stopped'), (error) => done('stop failed: ' + error));
"""


def bundle_recorder(folder):
    """The recorder module and what it imports, as one script that puts it on `window.__recorderProbe`."""
    entry = os.path.join(folder, "probe.ts")
    with open(entry, "w") as f:
        f.write(f"import {{ browserEnvironment, RecordersController }} from {json.dumps(os.path.abspath(RECORDER))};\n"
                "(window as unknown as Record<string, unknown>).__recorderProbe = "
                "{ browserEnvironment, RecordersController };\n")
    out = os.path.join(folder, "probe.js")
    built = subprocess.run([NODE, os.path.join(FRONTEND, "node_modules", ".bin", "rolldown"), entry, "--format", "iife",
                            "--platform", "browser", "--file", out], cwd=FRONTEND, capture_output=True, text=True,
                           timeout=120)
    if built.returncode != 0:
        raise AssertionError(f"bundling the recorder failed: {built.stderr}")
    with open(out) as f:
        return f.read()


def top_level_boxes(data):
    """(type, size) of each top-level MP4 box; a cut-off box ends the list as ('cut', remaining)."""
    boxes, offset = [], 0
    while offset + 8 <= len(data):
        size = int.from_bytes(data[offset:offset + 4], "big")
        kind = data[offset + 4:offset + 8].decode("latin-1")
        if size == 1:
            size = int.from_bytes(data[offset + 8:offset + 16], "big")
        if size < 8 or offset + size > len(data):
            boxes.append(("cut", len(data) - offset))
            return boxes
        boxes.append((kind, size))
        offset += size
    return boxes


def box_spans(data):
    """The bytes of each top-level box, a cut-off last box as the bytes that are there."""
    spans, at = [], 0
    for _, size in top_level_boxes(data):
        spans.append(data[at:at + size])
        at += size
    return spans


def without_repeated_boxes(data):
    """`data` without any top-level box that repeats, byte for byte, the box right before it."""
    spans = box_spans(data)
    return b"".join(span for i, span in enumerate(spans) if i == 0 or span != spans[i - 1])


class RecorderTest(PagesCase):

    def call(self, cmd, args):
        answer = self.driver.call(cmd, args)
        self.assertTrue(answer.get("ok"), f"{cmd}: {answer}")
        value = answer["value"]
        return json.loads(value) if isinstance(value, str) and value[:1] in "[{" else value

    def session(self, kind="camera"):
        """The session of a recorder; none while the recorder is still opening it."""
        sessions = self.call("get_sessions_for_attempt", {"attemptId": ATTEMPT})
        found = [s for s in sessions if s.get("type", s.get("sessionType")) == kind]
        self.assertLessEqual(len(found), 1, sessions)
        return found[0] if found else None

    def test_the_recorders_store_mp4_pieces_and_the_camera_plays_in_order(self):
        with tempfile.TemporaryDirectory(prefix="ovaro-recorder-probe-") as folder:
            probe = bundle_recorder(folder)
        self.add_service_fault({"method": "POST", "path": CHUNK_ROUTE, "delay_ms": HELD_UPLOAD_MS})
        self.sign_in(*DEMO)
        self.wait_path("/")
        self.driver.execute(probe)
        self.assertEqual(self.driver.execute_async(START, ATTEMPT), "started")

        # The first 10 s piece is stored while recording; stopping then gives the last piece.
        wait_for(lambda: (self.session() or {}).get("totalChunks", 0) >= 1, timeout=60, interval=0.5,
                 what="the first camera piece to be stored")
        # A stop right at a slice's end leaves a last piece without a frame, which the page rightly drops; the
        # last piece checked here is one with frames in it, so the camera records a while longer first.
        time.sleep(patience(3))
        self.assertEqual(self.driver.execute_async(STOP), "stopped")
        session = self.session()
        self.assertEqual(session["status"], "completed", session)
        self.check_microphone()

        chunks = sorted(self.call("get_pending_chunks", {"attemptId": ATTEMPT}), key=lambda c: c["chunkIndex"])
        self.assertEqual([c["chunkIndex"] for c in chunks], list(range(session["totalChunks"])), chunks)
        self.assertGreaterEqual(len(chunks), 2, chunks)
        pieces = [base64.b64decode(self.call("read_chunk_blob", {"filePath": c["filePath"]})) for c in chunks]
        self.assertEqual([len(p) for p in pieces], [c["size"] for c in chunks])
        self.assertEqual(sum(len(p) for p in pieces), session["totalSize"])

        # Stored byte for byte as the web view handed them over, less the boxes it wrote twice in a row.
        handed = self.driver.execute_async(HANDED, "camera")
        self.assertIsInstance(handed, list, handed)
        handed = [base64.b64decode(piece) for piece in handed]
        self.assertEqual([without_repeated_boxes(p) for p in handed if len(p) >= MIN_PIECE_BYTES], pieces)

        boxes = [top_level_boxes(p) for p in pieces]
        print(f"\ncamera pieces: {[[kind for kind, _ in b] for b in boxes]}, sizes {[len(p) for p in pieces]}",
              file=sys.stderr)
        self.assertEqual(pieces[0][4:8], b"ftyp")
        self.assertEqual([b[0][0] for b in boxes[1:]], ["moof"] * (len(pieces) - 1))
        # Only where the recording ends may a box be cut off: the web view at times hands over its last
        # piece before the muxer has written all of the last fragment, and those bytes never come.
        for piece_boxes in boxes[:-1]:
            self.assertNotIn("cut", [kind for kind, _ in piece_boxes])
        if boxes[-1][-1][0] == "cut":
            print(f"the web view's last camera piece ends {boxes[-1][-1][1]} bytes into its last box", file=sys.stderr)
        for piece in pieces:
            spans = box_spans(piece)
            repeated = [i for i in range(1, len(spans)) if spans[i] == spans[i - 1]]
            self.assertEqual(repeated, [], f"a box stored twice in a row: {top_level_boxes(piece)}")

        # Appended in order, the pieces are one H.264 video of the camera's size to an independent reader.
        video = os.path.join(pages_test.OPTIONS.artefacts, "recorder-camera.mp4")
        stream = probe_video_bytes(b"".join(pieces), keep=video, timeout=60)
        print(f"camera as read by ffprobe: {stream}", file=sys.stderr)
        self.assertEqual((stream["codec_name"], stream["width"], stream["height"]), ("h264", 640, 480))
        self.assertGreater(int(stream["nb_read_frames"]), 10 * 15 // 2)

    def check_microphone(self):
        """The microphone's pieces: MP4 with AAC on this web view, stored and counted like the camera's."""
        session = self.session("audio")
        self.assertEqual(session["status"], "completed", session)
        chunks = sorted(self.call("get_audio_chunks_for_upload", {"attemptId": ATTEMPT}), key=lambda c: c["chunkIndex"])
        self.assertEqual([c["chunkIndex"] for c in chunks], list(range(session["totalChunks"])), chunks)
        self.assertGreaterEqual(len(chunks), 1, chunks)
        self.assertEqual([(c["isSilent"], c["duration"]) for c in chunks], [(False, 10000)] * len(chunks))
        first = base64.b64decode(self.call("read_chunk_blob", {"filePath": chunks[0]["filePath"]}))
        print(f"microphone pieces: sizes {[c['size'] for c in chunks]}, first boxes "
              f"{[kind for kind, _ in top_level_boxes(first)][:4]}", file=sys.stderr)
        self.assertEqual(first[4:8], b"ftyp")


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
