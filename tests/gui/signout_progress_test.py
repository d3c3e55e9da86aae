"""A sign-out that keeps 300 MiB of unsent recording on the computer, and the sign-in that brings it back.

    signout_progress_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The demo student's camera pieces of an attempt (random bytes, 4 MiB each, stored through the commands the
recorder uses) cannot reach the service, which refuses every piece. The student signs out through the
account page's button and its dialog, which shows the share of the work kept so far, rising; all the while
the window answers at once. Signed in again, the sign-in page shows the share of the work brought back, and
every piece reads back byte for byte. Once in the smallest window and once in a laptop's, which are pictured
with the dialog and the sign-in in the middle of their work.
"""
import statistics
import sys
import time
import unittest

import pages_test
from exam_setup_steps import SetupSteps
from harness import parse_page_test_options, patience, time_factor
from pages_test import CHUNK_ROUTE, DEMO, ORIGIN
from pages_two_test import CalmPollCase
from small_window_test import OVERFLOW, SMALLEST

LAPTOP = (1440, 900)
ATTEMPT = "att_signout_progress"
PIECE_BYTES = 4 * 1024 * 1024
PIECES = 75  # 300 MiB
# Pieces made, stored and registered by one script: one, so that each 4 MiB piece has a script's whole time
# on a slow machine (five read back ran past 30 s on a busy one).
PIECES_PER_SCRIPT = 1
ASKING = "Some work has not been sent yet"
KEEPING = "Keeping your unsent work on this computer… "
RETURNING = "Bringing back your unsent work…"
# The window's answer times are printed as the figure to watch (a quiet machine answers within 100 ms); the
# case itself fails only on a window stopped behind the sign-out, which a busy machine's scheduling never
# explains.
FROZEN_S = 1.0
# How often the window is asked while a sign-out or a sign-in runs.
PROBE_INTERVAL_S = 0.05

# The page scripts' SHA-256 in hexadecimal, as the core writes it.
SHA256_HEX = r"""
const sha256Hex = async (bytes) =>
  [...new Uint8Array(await crypto.subtle.digest("SHA-256", bytes))].map((b) => b.toString(16).padStart(2, "0")).join("");
"""

# Random pieces made in the page, posted to the core as the recorder posts them, and registered as camera
# pieces of the attempt: answers each piece's index, the core's path and the SHA-256 of the bytes made.
WRITE_PIECES = SHA256_HEX + r"""
const [attemptId, sessionId, first, count, size, done] = arguments;
const bridge = window.webkit.messageHandlers.ovaro;
(async () => {
  const written = [];
  for (let chunkIndex = first; chunkIndex < first + count; chunkIndex++) {
    const bytes = new Uint8Array(size);
    for (let at = 0; at < size; at += 65536) crypto.getRandomValues(bytes.subarray(at, at + 65536));
    const sha256 = await sha256Hex(bytes);
    const args = encodeURIComponent(JSON.stringify({attemptId, chunkType: "camera", chunkIndex}));
    const saved = JSON.parse(await (await fetch("/.posted/save_chunk_blob?args=" + args, {method: "POST", body: bytes})).text());
    if (!saved.ok) throw new Error("save_chunk_blob: " + saved.error);
    const filePath = saved.value.filePath;
    const added = JSON.parse(await bridge.postMessage({cmd: "add_video_chunk", args: {
      attemptId, sessionId, chunkIndex, filePath, size, chunkType: "camera", sha256: saved.value.sha256}}));
    if (!added.ok) throw new Error("add_video_chunk: " + added.error);
    written.push([chunkIndex, filePath, sha256]);
  }
  return written;
})().then(done, (e) => done(String(e)));
"""

# The SHA-256 of a file as the core reads it back, or the core's error.
READ_DIGEST = SHA256_HEX + r"""
const [filePath, done] = arguments;
// A plain loop: an array made from the string by a mapping function builds a string of every character,
// a second for each piece on a busy machine.
const fromBase64 = (text) => {
  const chars = atob(text);
  const bytes = new Uint8Array(chars.length);
  for (let i = 0; i < chars.length; i++) bytes[i] = chars.charCodeAt(i);
  return bytes;
};
(async () => {
  const read = JSON.parse(await window.webkit.messageHandlers.ovaro.postMessage({cmd: "read_chunk_blob", args: {filePath}}));
  return read.ok ? await sha256Hex(fromBase64(read.value)) : read.error;
})().then(done, (e) => done(String(e)));
"""

# From now on the page notes every share it shows, so that none is missed between two of the test's looks:
# the sign-out dialog's percentage and the sign-in's bar.
NOTE_SHARES = r"""
window.__shares = {keeping: [], returning: []};
const note = (list, share) => { if (share !== null && list[list.length - 1] !== share) list.push(share); };
const look = () => {
  const kept = document.querySelector("[role=dialog] [role=status]")?.textContent.match(/… (\d+)%$/);
  note(window.__shares.keeping, kept ? Number(kept[1]) : null);
  const back = document.querySelector("form progress");
  note(window.__shares.returning, back ? Number(back.getAttribute("value")) : null);
};
window.__noteShares?.disconnect();
window.__noteShares = new MutationObserver(look);
window.__noteShares.observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
look();
"""

# One look at the window: where it is, and the share it shows of the keeping and of the return.
LOOK = r"""
const kept = document.querySelector("[role=dialog] [role=status]")?.textContent ?? "";
const share = kept.match(/… (\d+)%$/);
const back = document.querySelector("form progress");
return [location.pathname, share ? Number(share[1]) : null, back ? Number(back.getAttribute("value")) : null];
"""


def rising(shares):
    """Whether the shares (percentages) only go up, through at least one share between none and all."""
    return len(shares) >= 2 and all(a < b for a, b in zip(shares, shares[1:])) and any(0 < s < 100 for s in shares)


class SignOutProgressTest(SetupSteps, CalmPollCase):

    # ---- steps ----

    def write_unsent_pieces(self, pieces=PIECES, attempt=ATTEMPT):
        """`pieces` camera pieces of `attempt` stored and registered, none of them taken by the service:
        answers {index: sha256} of what was written."""
        # The service refuses every piece, so that all of them wait on this computer.
        self.add_service_fault({"method": "POST", "path": CHUNK_ROUTE, "status": 503})
        session = self.command("create_recording_session", {"attemptId": attempt, "sessionType": "camera"})
        written = {}
        for first in range(0, pieces, PIECES_PER_SCRIPT):
            made = self.driver.execute_async(WRITE_PIECES, attempt, session, first, PIECES_PER_SCRIPT, PIECE_BYTES)
            self.assertIsInstance(made, list, made)
            written.update({index: sha256 for index, _, sha256 in made})
        self.assertEqual(len(written), pieces)
        return written

    def watch(self, until, picture, column):
        """Looks at the window every PROBE_INTERVAL_S until `until(path)`: answers how long each look took
        the window to answer, with what the window showed then. The window is pictured once while it shows
        a share (LOOK's `column`) between the first and the last."""
        answers = []
        pictured = False
        started = deadline = time.monotonic()
        deadline += patience(300)
        while True:
            asked = time.monotonic()
            path, *shares = self.driver.execute(LOOK)
            answers.append((time.monotonic() - asked, asked - started, path, shares[column]))
            if until(path):
                return answers, pictured
            self.assertLess(time.monotonic(), deadline, f"the window still at {path}")
            if not pictured and shares[column] is not None and 0 < shares[column] < 100:
                self.keep_picture(picture)
                pictured = True
            time.sleep(max(0.0, PROBE_INTERVAL_S - (time.monotonic() - asked)))

    def report_answers(self, what, answers):
        """Prints the answer times' spread and the slowest answers with when they came (seconds into the
        watch) and what the window showed; answers the largest."""
        ms = sorted(a[0] * 1000 for a in answers)
        cuts = statistics.quantiles(ms, n=100) if len(ms) >= 2 else ms * 99
        slowest = ", ".join(f"{took * 1000:.0f} ms at {at:.1f} s ({path}, {share})"
                            for took, at, path, share in sorted(answers, reverse=True)[:3])
        print(f"\n{what}: {len(ms)} looks, answer time p50 {cuts[49]:.1f} ms, p90 {cuts[89]:.1f} ms, "
              f"p99 {cuts[98]:.1f} ms, largest {ms[-1]:.1f} ms; slowest: {slowest}", file=sys.stderr, flush=True)
        return ms[-1] / 1000

    def sign_out_keeping(self, size_name):
        """Signs out through the account page and its dialog: answers the shares the dialog showed and the
        window's answer times while the sign-out ran."""
        self.driver.go(ORIGIN + "/settings/account")
        self.wait_text("Signed in as")
        self.click_button("Sign out", timeout=120)
        self.wait_text(ASKING, timeout=180)
        self.driver.execute(NOTE_SHARES)
        self.click_button("Sign out", timeout=120, within="[role=dialog]")
        answers, pictured = self.watch(lambda path: path == "/login", f"signout-keeping-{size_name}", 0)
        print(f"\nthe dialog pictured mid-keeping at {size_name}: {pictured}", file=sys.stderr, flush=True)
        return self.driver.execute("return window.__shares.keeping"), answers

    def sign_in_returning(self, size_name):
        """Signs in as the demo student from the sign-in page: answers the shares of the work brought back
        that the page showed, and the window's answers meanwhile."""
        self.wait_path("/login")
        self.wait_text("Sign in")
        self.driver.type("input[name=email]", DEMO[0])
        self.driver.type("input[name=password]", DEMO[1])
        self.driver.execute(NOTE_SHARES)
        self.driver.click("button[type=submit]")
        answers, pictured = self.watch(lambda path: path == "/", f"signin-returning-{size_name}", 1)
        print(f"\nthe sign-in pictured mid-return at {size_name}: {pictured}", file=sys.stderr, flush=True)
        return self.driver.execute("return window.__shares.returning"), answers

    def read_back(self, attempt=ATTEMPT):
        """{index: sha256} of `attempt`'s waiting pieces as the core reads them now."""
        pieces = self.command("get_pending_chunks", {"attemptId": attempt}) or []
        digests = {}
        for piece in pieces:  # one per script, as they were written
            read = self.driver.execute_async(READ_DIGEST, piece["filePath"])
            self.assertRegex(read, "^[0-9a-f]{64}$", f"piece {piece['chunkIndex']}")
            digests[piece["chunkIndex"]] = read
        return digests

    # ---- cases ----

    def test_the_kept_work_is_shown_going_and_coming_back_while_the_window_answers(self):
        self.resize(*SMALLEST)
        self.sign_in_to_dashboard()
        written = self.write_unsent_pieces()
        self.assertEqual([(w["attempt_id"], w["state"]) for w in self.command("list_unsent_work")], [(ATTEMPT, "uploading")])
        returns = {}
        for size in (SMALLEST, LAPTOP):
            name = f"{size[0]}x{size[1]}"
            with self.subTest(size=name):
                # The whole way out and back first, so that a finding at one size leaves the next one to run.
                self.resize(*size)
                kept, answers = self.sign_out_keeping(name)
                overflow = self.driver.execute(OVERFLOW)
                returns[name], returning_answers = self.sign_in_returning(name)
                read = self.read_back()
                unsent = [(w["attempt_id"], w["state"]) for w in self.command("list_unsent_work")]

                self.assertTrue(rising(kept) and kept[-1] == 100, f"the shares kept shown at {name}: {kept}")
                for what, seen in ((f"signing out at {name}", answers), (f"signing in at {name}", returning_answers)):
                    largest = self.report_answers(what, seen)
                    self.assertLess(largest, FROZEN_S * time_factor(),
                                    f"the window did not answer for {largest * 1000:.0f} ms while {what}")
                self.assertEqual(overflow, [0, 0], f"sideways scrolling on the sign-in at {name}")
                self.assertEqual(read, written, f"the pieces brought back at {name}")
                self.assertEqual(unsent, [(ATTEMPT, "uploading")])
        # The return's share comes from the core's own progress of the return, which this checks last.
        for name, shares in returns.items():
            self.assertTrue(rising(shares), f"the shares brought back shown at {name}: {shares}")


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
