"""The face-detection worker in the real window: served from the app's own files, loading the face model
the build put beside the pages, answering a detection and a benchmark, and failing plainly on a wrong
model path (which device profiling turns into the fallback tier).

    face_worker_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The worker and the model are reached through the built pages, found beside the app's build.
"""
import base64
import glob
import os
import re
import sys
import unittest

import pages_test
from harness import parse_page_test_options
from pages_test import ORIGIN, PagesCase

# Posts the requests (arguments[1]) one after another to a new worker (arguments[0]) and answers every
# reply. An `imageData` member that is a number becomes a grey picture of that size; one that is
# {jpeg: Base64, crop: [x, y, width, height]} becomes that part of the photo.
TALK = """
const done = arguments[arguments.length - 1];
const grey = (size) => new ImageData(new Uint8ClampedArray(size * size * 4).fill(128), size, size);
async function photo({jpeg, crop: [x, y, width, height]}) {
  const bytes = Uint8Array.from(atob(jpeg), c => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes], {type: 'image/jpeg'}));
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d');
  context.drawImage(bitmap, x, y, width, height, 0, 0, width, height);
  return context.getImageData(0, 0, width, height);
}
const prepare = async (r) => r.imageData === undefined ? r
  : {...r, imageData: typeof r.imageData === 'number' ? grey(r.imageData) : await photo(r.imageData)};
Promise.all(arguments[1].map(prepare)).then(requests => {
  const worker = new Worker(arguments[0], {type: 'module'});
  const replies = [];
  worker.onerror = e => done({error: 'worker error: ' + (e.message || 'unknown')});
  worker.onmessage = e => {
    replies.push(e.data);
    if (replies.length === requests.length) { worker.terminate(); done({replies}); }
    else worker.postMessage(requests[replies.length]);
  };
  worker.postMessage(requests[0]);
}, e => done({error: 'could not prepare the pictures: ' + e}));
"""

def pages_folder():
    """The built pages of this build: frontend-dist beside the app's tests folder."""
    build = os.path.dirname(os.path.dirname(os.path.abspath(pages_test.OPTIONS.app)))
    return os.path.join(build, "frontend-dist")


def worker_path(pages=None):
    """The face worker's address in the app, found among the built pages."""
    found = glob.glob(os.path.join(pages or pages_folder(), "assets", "face.worker-*.js"))
    if len(found) != 1:
        raise AssertionError(f"expected one face worker among the built pages, found {found}")
    return "/assets/" + os.path.basename(found[0])


def sample_photo():
    """A photo of a man at a table (from the face library's own samples), cut around his face."""
    path = os.path.join(os.path.dirname(os.path.abspath(pages_test.OPTIONS.axe)), "..",
                        "@vladmandic", "human", "assets", "samples.jpg")
    with open(path, "rb") as f:
        return {"jpeg": base64.b64encode(f.read()).decode(), "crop": [370, 0, 140, 110]}


class FaceWorkerTest(PagesCase):

    def talk(self, requests):
        self.wait_path("/login?callbackUrl=%2F")  # a page of the app's own origin has loaded
        answer = self.driver.execute_async(TALK, ORIGIN + worker_path(), requests)
        self.assertNotIn("error", answer)
        return answer["replies"]

    def test_loads_the_model_and_answers_detect_and_benchmark(self):
        model = ORIGIN + "/face-model/model.json"
        skipped, loaded, result, benchmark = self.talk([
            {"id": 7, "type": "detect", "imageData": 192},
            {"id": 8, "type": "load", "modelUrl": model, "maxFaces": 1},
            {"id": 9, "type": "detect", "imageData": 192},
            {"id": 10, "type": "benchmark", "imageData": 192},
        ])
        self.assertEqual(skipped, {"id": 7, "type": "result", "skipped": True})
        self.assertEqual((loaded["id"], loaded["type"], loaded["ok"]), (8, "loaded", True), loaded)
        self.assertIn(loaded["backend"], ("webgl", "cpu"))
        # A plain grey picture holds no face.
        self.assertEqual(result, {"id": 9, "type": "result", "faces": 0, "predictions": []})
        self.assertEqual((benchmark["id"], benchmark["type"]), (10, "benchmark-result"))
        self.assertIsInstance(benchmark["timeMs"], (int, float))
        self.assertGreaterEqual(benchmark["timeMs"], 0)
        print(f"face worker: backend {loaded['backend']}, one detection on 192x192 took {benchmark['timeMs']:.1f} ms",
              file=sys.stderr)

    def test_finds_the_face_in_a_photo(self):
        loaded, result = self.talk([
            {"id": 1, "type": "load", "modelUrl": ORIGIN + "/face-model/model.json", "maxFaces": 1},
            {"id": 2, "type": "detect", "imageData": sample_photo()},
        ])
        self.assertTrue(loaded["ok"], loaded)
        self.assertEqual((result["id"], result["faces"], len(result["predictions"])), (2, 1, 1), result)
        face = result["predictions"][0]
        self.assertGreaterEqual(face["probability"], 0.5)
        self.assertEqual(len(face["landmarks"]), 6)
        (left, top), (right, bottom) = face["topLeft"], face["bottomRight"]
        self.assertTrue(0 <= left < right <= 140 and 0 <= top < bottom <= 110, face)
        # The eyes above the nose, the nose above the mouth, all inside the face's box; the man's right eye
        # (the first point) on the picture's left.
        eye, other_eye, nose, mouth = face["landmarks"][:4]
        self.assertLess(eye[0], other_eye[0])
        self.assertLess(max(eye[1], other_eye[1]), nose[1])
        self.assertLess(nose[1], mouth[1])
        for x, y in face["landmarks"][:4]:
            self.assertTrue(left <= x <= right and top <= y <= bottom, face)

    def test_a_wrong_model_path_fails_the_load(self):
        loaded, detect, benchmark = self.talk([
            {"id": 1, "type": "load", "modelUrl": ORIGIN + "/face-model/missing/model.json", "maxFaces": 1},
            {"id": 2, "type": "detect", "imageData": 64},
            {"id": 3, "type": "benchmark", "imageData": 64},
        ])
        self.assertEqual((loaded["id"], loaded["type"], loaded["ok"]), (1, "loaded", False), loaded)
        self.assertTrue(loaded["error"])
        self.assertEqual(detect, {"id": 2, "type": "result", "skipped": True})
        self.assertEqual(benchmark, {"id": 3, "type": "benchmark-result", "timeMs": -1})


class FaceChunksTest(unittest.TestCase):
    """The worker and the model stay out of what every page loads: only a page that asks for face
    detection (loaded on demand) names them."""

    def test_the_first_load_does_not_reach_the_worker_or_the_model(self):
        folder = pages_folder()
        with open(os.path.join(folder, "index.html")) as f:
            entries = re.findall(r'src="/(assets/[^"]+\.js)"', f.read())
        self.assertTrue(entries)
        seen, todo = set(), list(entries)
        while todo:
            chunk = todo.pop()
            if chunk in seen:
                continue
            seen.add(chunk)
            with open(os.path.join(folder, chunk)) as f:
                code = f.read()
            self.assertNotIn("face.worker", code, chunk)
            self.assertNotIn("face-model", code, chunk)
            # Static imports only: a dynamic import() is a page loaded on demand.
            for name in re.findall(r'(?:\bfrom|\bimport)\s*"\./([^"]+\.js)"', code):
                todo.append("assets/" + name)
        self.assertTrue(glob.glob(os.path.join(folder, "assets", "face.worker-*.js")), "the face worker is built")
        self.assertTrue(os.path.isfile(os.path.join(folder, "face-model", "model.json")))


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
