"""Camera, microphone, location and the radios as the exam pages get them in the real window.

    media_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The test program gives the web view WebKit's synthetic camera and microphone. The pages record them with
MediaRecorder as MP4 pieces; location has no GeoClue here and must fail at once, not hang; with the
scripted network manager and Bluetooth services as the system bus, the adapter check lets the student on.
"""
import base64
import json
import os
import sys
import unittest
import urllib.parse

import pages_test
from harness import LocalService, probe_video_bytes, SystemBusMock, parse_page_test_options, private_desktop, wait_for
from pages_test import DEMO, PagesCase

# The camera and microphone recorders as the exam runs them: the camera at 640×480 and 15 frames a second
# in MP4 at 384 kbit/s, the microphone alone at 128 kbit/s. Each recorder starts with the exam's 10 s
# slice and is cut three times a second apart with requestData(), then stopped. Every piece comes back as
# Base64 with its type; the formats the recorder says it can make come back too.
RECORD = """
const done = arguments[arguments.length - 1];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const bytes = async (blob) => {
  const data = new Uint8Array(await blob.arrayBuffer());
  let text = '';
  for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
  return {type: blob.type, size: data.length, base64: btoa(text)};
};
const record = async (tracks, options) => {
  const recorder = new MediaRecorder(new MediaStream(tracks), options);
  const next = () => new Promise((resolve) =>
      recorder.addEventListener('dataavailable', (event) => resolve(event.data), {once: true}));
  const errors = [];
  recorder.addEventListener('error', (event) => errors.push(String(event.error || event)));
  recorder.start(10000);
  const pieces = [];
  for (let i = 0; i < 3; i++) {
    await sleep(1000);
    const piece = next();
    recorder.requestData();
    pieces.push(await piece);
  }
  const last = next();
  recorder.stop();
  const atStop = await last;
  return {mimeType: recorder.mimeType, errors, pieces: await Promise.all(pieces.map(bytes)), atStop: await bytes(atStop)};
};
(async () => {
  const stream = await navigator.mediaDevices.getUserMedia(
      {video: {width: 640, height: 480, frameRate: 15}, audio: true});
  const [video] = stream.getVideoTracks();
  const [audio] = stream.getAudioTracks();
  const supported = Object.fromEntries(['video/mp4', 'audio/mp4', 'video/webm', 'audio/webm']
      .map((type) => [type, MediaRecorder.isTypeSupported(type)]));
  const [camera, microphone] = await Promise.all([
    record([video], {mimeType: 'video/mp4', videoBitsPerSecond: 384000}),
    record([audio], {audioBitsPerSecond: 128000}),
  ]);
  const settings = video.getSettings();
  stream.getTracks().forEach((track) => track.stop());
  return {settings: {width: settings.width, height: settings.height, frameRate: settings.frameRate},
          audioTracks: stream.getAudioTracks().length, supported, camera, microphone};
})().then(done, (error) => done({error: String(error && error.name) + ': ' + String(error && error.message)}));
"""

# One position request with no time limit of its own: the answer, or the failure, with the time it took.
LOCATE = """
const done = arguments[0];
const started = performance.now();
navigator.geolocation.getCurrentPosition(
    (position) => done({ok: true, ms: performance.now() - started}),
    (error) => done({ok: false, code: error.code, message: error.message, ms: performance.now() - started}));
"""

# Far above the few milliseconds measured, far below the driver's 30 s script limit: a failure that waits
# on a missing service instead of answering shows as this bound or as the driver's time-out.
LOCATION_FAILS_WITHIN_MS = 10000


def box_type(piece):
    return base64.b64decode(piece["base64"])[4:8]


class MediaCase(PagesCase):
    """A private desktop and the local service; the app starts in each test once its system bus is chosen."""

    def setUp(self):
        self.xvfb, self.home, self.x = private_desktop(self)
        port = urllib.parse.urlsplit(pages_test.OPTIONS.auth_base).port
        self.service = LocalService(pages_test.OPTIONS.service, self.home, port)
        self.addCleanup(self.service.stop)

    def start_app(self):
        self.open_window()
        self.wait_path("/login?callbackUrl=%2F")

    def locate(self):
        answer = self.driver.execute_async(LOCATE)
        print(f"\nlocation: {answer}", file=sys.stderr)
        self.assertFalse(answer["ok"], answer)
        self.assertEqual(answer["code"], 2, answer)  # POSITION_UNAVAILABLE: not a refusal, not a time-out
        self.assertLess(answer["ms"], LOCATION_FAILS_WITHIN_MS, answer)
        return answer


class MediaTest(MediaCase):

    def test_camera_and_microphone_record_mp4_pieces_on_the_apps_page(self):
        # No system bus at all: nothing outside the test is reached.
        self.home.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + self.home.path("no-system-bus")
        self.start_app()
        result = self.driver.execute_async(RECORD)
        self.assertNotIn("error", result, result)
        self.assertEqual(result["settings"], {"width": 640, "height": 480, "frameRate": 15})
        camera, microphone = result["camera"], result["microphone"]
        figures = {name: {"mimeType": r["mimeType"], "types": sorted({p["type"] for p in r["pieces"]}),
                          "sizes": [p["size"] for p in r["pieces"]], "atStop": r["atStop"]["size"]}
                   for name, r in (("camera", camera), ("microphone", microphone))}
        print(f"\nrecorder types: {result['supported']}\nrecorders: {json.dumps(figures)}", file=sys.stderr)
        self.assertTrue(result["supported"]["video/mp4"], result["supported"])

        self.assertEqual(camera["errors"], [])
        self.assertTrue(camera["mimeType"].startswith("video/mp4"), camera["mimeType"])
        self.assertTrue(all(p["size"] > 0 for p in camera["pieces"]), figures["camera"])
        # The first piece opens the file; each later one is a fragment to append to it.
        self.assertEqual(box_type(camera["pieces"][0]), b"ftyp")
        self.assertEqual([box_type(p) for p in camera["pieces"][1:]], [b"moof", b"moof"])
        # The pieces played in order are one H.264 video of the camera's size, as an independent reader sees it.
        video = b"".join(base64.b64decode(piece["base64"]) for piece in camera["pieces"])
        stream = probe_video_bytes(video, keep=os.path.join(pages_test.OPTIONS.artefacts, "media-camera.mp4"), timeout=60)
        print(f"camera pieces as read by ffprobe: {stream}", file=sys.stderr)
        self.assertEqual((stream["codec_name"], stream["width"], stream["height"]), ("h264", 640, 480))
        self.assertGreater(int(stream["nb_read_frames"]), 15)  # three seconds at 15 frames a second

        self.assertEqual(microphone["errors"], [])
        self.assertTrue(microphone["mimeType"].startswith("audio/"), microphone["mimeType"])
        self.assertTrue(all(p["size"] > 0 for p in microphone["pieces"]), figures["microphone"])

    def test_location_without_a_system_bus_fails_at_once(self):
        self.home.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + self.home.path("no-system-bus")
        self.start_app()
        self.locate()


class SystemBusTest(MediaCase):

    def test_the_adapter_check_passes_on_the_scripted_radios_and_location_still_fails_at_once(self):
        SystemBusMock(self, self.home)
        self.start_app()
        # A system bus without GeoClue on it.
        self.locate()
        self.sign_in(*DEMO)
        self.wait_path("/")
        reply = self.driver.call("verify_environment_adapters", {"attemptId": "att_media", "examSalt": "salt"})
        print(f"\nadapters: {reply}", file=sys.stderr)
        self.assertTrue(isinstance(reply, dict) and reply.get("ok"), reply)
        checked = reply["value"]
        self.assertEqual((checked["wifi_on"], checked["ble_on"], checked["can_proceed"]), (True, True, True), checked)
        self.assertEqual(checked["wifi_network_count"], len(SystemBusMock.ACCESS_POINTS), checked)
        self.assertIsNone(checked["error_message"], checked)


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
