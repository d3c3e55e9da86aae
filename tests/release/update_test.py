"""A packaged release updates an installed older one, with the shipped program doing the work.

    update_test.py --source DIR --sign-tool ovaro-release-sign --builds DIR [unittest args]

The test makes a throwaway signing key and a certificate authority for 127.0.0.1, starts an HTTPS feed on
an ephemeral port, and then, knowing the port, packs two releases with scripts/package (an older one that
a student has installed, a newer one the feed offers), each in its own build folder under --builds. The
installed program is started under a private Xvfb; through its page bridge it refuses a tampered artefact
and then installs the genuine one, restarts into it and reports the new version.
Slow (two release builds): labelled "release", run by scripts/release-check.
"""
import argparse
import functools
import hashlib
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from harness import Home, WebDriver, X, Xvfb, wait_for  # noqa: E402

OPTIONS = None
OLDER, NEWER = "1.0.0", "1.1.0"


def run(*command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{command[0]} failed ({done.returncode}):\n{done.stdout[-4000:]}\n{done.stderr[-4000:]}")
    return done


def make_authority(folder):
    """A self-signed certificate for 127.0.0.1 that is its own authority, and its key."""
    cert, key = os.path.join(folder, "feed-ca.pem"), os.path.join(folder, "feed-key.pem")
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
        "-addext", "subjectAltName=IP:127.0.0.1", "-addext", "basicConstraints=critical,CA:TRUE")
    return cert, key


class Feed:
    """An HTTPS server on 127.0.0.1 that serves the files of one folder."""

    def __init__(self, folder, cert, key):
        self.folder = folder
        handler = functools.partial(_Quiet, directory=folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.base = f"https://127.0.0.1:{self.server.server_address[1]}/"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class _Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def package(name, version, key, public_key, cert, feed_url, base_url):
    """One release by scripts/package, built with the feed, key and authority of this test."""
    build = os.path.join(OPTIONS.builds, name)
    settings = [f"-DOVARO_VERSION_OVERRIDE={version}", f"-DOVARO_UPDATE_KEY={public_key}",
                f"-DOVARO_UPDATE_CA_FILE={cert}", "-DOVARO_RELEASE_AUTOMATION=ON"]
    if shutil.which("ccache"):
        settings += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
    env = dict(os.environ, OVARO_JOBS=os.environ.get("OVARO_JOBS", "4"))
    run(os.path.join(OPTIONS.source, "scripts", "package"), "--key", key, "--feed", feed_url, "--base-url", base_url,
        "--notes", f"Release {version}", "--build", build, "--", *settings, env=env)
    dist = os.path.join(build, "dist")
    return dist, os.path.join(dist, f"ovaro-student-{version}-linux-x86_64.tar.gz")


def unpack(archive, folder):
    with tarfile.open(archive) as tar:
        tar.extractall(folder, filter="tar")
    return folder


def tree(folder):
    """What a folder holds: each entry's kind, permission bits and contents (or link target)."""
    out = {}
    for top, dirs, files in os.walk(folder):
        for entry in dirs + files:
            path = os.path.join(top, entry)
            info = os.lstat(path)
            relative = os.path.relpath(path, folder)
            if os.path.islink(path):
                out[relative] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                out[relative] = ("dir", info.st_mode & 0o777)
            else:
                with open(path, "rb") as f:
                    out[relative] = ("file", info.st_mode & 0o777, hashlib.sha256(f.read()).hexdigest())
    return out


def children(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            found += [int(child) for child in f.read().split()]
    return found


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def program_inode(pid):
    """The inode of the image a process runs (its exe link follows the file through renames)."""
    try:
        return os.stat(f"/proc/{pid}/exe").st_ino
    except (FileNotFoundError, PermissionError):
        return None


def stop_driver(driver):
    """Ends the session and the driver once; a driver already stopped is left alone."""
    if driver.driver.poll() is None:
        driver.stop()


class ReleaseUpdateTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ovaro-release-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    @staticmethod
    def answer(driver, cmd):
        """The command's reply without the sign-in number every reply names, which is no part of what these
        commands answer."""
        reply = driver.call(cmd)
        reply.pop("session", None)
        return reply

    def driver_on(self, program):
        driver = WebDriver(program, self.home)
        self.addCleanup(stop_driver, driver)
        wait_for(lambda: driver.execute("return document.readyState") == "complete", timeout=60, what="the first page")
        return driver

    def test_the_installed_older_release_updates_itself_to_the_packaged_newer_one(self):
        key, public_key = self.path("update.key"), self.path("update-key.pub")
        run(OPTIONS.sign_tool, "keygen", key, public_key)
        cert, cert_key = make_authority(self.work)
        served = self.path("served")
        os.makedirs(served)
        feed = Feed(served, cert, cert_key)
        self.addCleanup(feed.stop)
        feed_url = feed.base + "latest.json"

        started = time.monotonic()
        _, older_archive = package("older", OLDER, key, public_key, cert, feed_url, feed.base)
        newer_dist, newer_archive = package("newer", NEWER, key, public_key, cert, feed_url, feed.base)
        print(f"two release builds: {time.monotonic() - started:.0f} s", file=sys.stderr)

        # The student's install: the older release unpacked where they keep programs.
        install = unpack(older_archive, self.path("programs", "ovaro-student"))
        older_tree, newer_tree = tree(install), tree(unpack(newer_archive, self.path("newer-tree")))
        self.assertIn("bin/ovaro-student", older_tree)
        self.assertIn("share/ovaro-student/update-key.pub", older_tree)
        self.assertNotEqual(older_tree, newer_tree)

        # The feed offers the newer release, first with one byte of its artefact changed.
        artefact = os.path.join(served, os.path.basename(newer_archive))
        shutil.copy(os.path.join(newer_dist, "latest.json"), served)
        with open(newer_archive, "rb") as f:
            genuine = f.read()
        tampered = bytearray(genuine)
        tampered[len(tampered) // 2] ^= 0x01
        with open(artefact, "wb") as f:
            f.write(tampered)
        with open(os.path.join(served, "latest.json")) as f:
            self.assertEqual(json.load(f)["platforms"]["linux-x86_64"]["url"], feed.base + os.path.basename(artefact))

        xvfb = Xvfb()
        self.addCleanup(xvfb.stop)
        self.home = Home(xvfb.display)
        self.addCleanup(self.home.remove)
        program = os.path.join(install, "bin", "ovaro-student")
        driver = self.driver_on(program)

        self.assertEqual(self.answer(driver, "get_current_version"), {"ok": True, "value": OLDER})
        self.assertEqual(self.answer(driver, "check_for_update"),
                         {"ok": True, "value": {"current_version": OLDER, "update_available": True,
                                                "latest_version": NEWER, "release_notes": f"Release {NEWER}"}})

        # A tampered artefact is refused and the install is left as it was.
        self.assertEqual(self.answer(driver, "install_update"),
                         {"ok": False, "error": "Install failed: the signature does not match the file"})
        self.assertEqual(tree(install), older_tree)
        self.assertFalse(os.path.exists(install + ".old"))

        # The genuine artefact is installed, and the program restarts into it: the same process, new image.
        with open(artefact, "wb") as f:
            f.write(genuine)
        older_inode = os.stat(program).st_ino
        apps = [pid for pid in children(driver.driver.pid) if program_inode(pid) == older_inode]
        self.assertEqual(len(apps), 1, "the driver should have started the installed program once")
        app = apps[0]
        # The answer may never come (the program restarts): the page keeps it, and a failure ends the wait.
        driver.execute("window.webkit.messageHandlers.ovaro.postMessage({cmd: 'install_update', args: {}})"
                       ".then(reply => { window.installReply = reply; });")

        def restarted():
            if program_inode(app) not in (None, older_inode):
                return True
            try:
                reply = driver.execute("return window.installReply || null")
            except (AssertionError, OSError):
                return False  # the session goes with the old image
            if reply is not None and not json.loads(reply)["ok"]:
                raise AssertionError(f"the install failed: {reply}")
            return False

        wait_for(restarted, timeout=120, what="the restart into the new program")
        self.assertEqual(program_inode(app), os.stat(program).st_ino)
        self.assertEqual(tree(install), newer_tree)
        self.assertEqual(tree(install + ".old"), older_tree)
        x = X(self.home.env)
        wait_for(lambda: x.visible_windows(), timeout=60, what="the restarted program's window")
        self.assertTrue(running(app))

        # The restarted program has lost the test's automation session with the old image: it is stopped,
        # and the installed program started afresh reports the new version and no further update.
        os.kill(app, 15)
        wait_for(lambda: not running(app), timeout=30, what="the restarted program to end")
        stop_driver(driver)
        driver = self.driver_on(program)
        self.assertEqual(self.answer(driver, "get_current_version"), {"ok": True, "value": NEWER})
        status = driver.call("check_for_update")
        self.assertEqual(status["value"]["update_available"], False, status)
        self.assertEqual(status["value"]["current_version"], NEWER)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--sign-tool", required=True)
    parser.add_argument("--builds", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
