"""The two programs the crash suite drives: the local service and the headless runner.

Both are children of the suite; the suite stops or kills only these children, by their own process ids.
"""
import base64
import json
import os
import queue
import signal
import subprocess
import threading
import time
import urllib.request

DEMO_STUDENT = "usr_student_demo"


class Service:
    """devservice on 127.0.0.1 (port 0 picks a free one); its admin routes for the checks."""

    def __init__(self, program, port, log_path):
        self.log = open(log_path, "w")
        self.proc = subprocess.Popen([program, "--port", str(port)], stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.proc.stdout.readline()  # blocks until it serves, or ends when it could not start
        marker = "listening on "
        if marker not in line:
            self.stop()
            raise RuntimeError(f"devservice did not start: {line!r}")
        self.base = line.split(marker, 1)[1].strip()

    def admin(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as reply:
            text = reply.read().decode()
        return json.loads(text) if text else None

    def state(self):
        return self.admin("GET", "/__admin/state")

    def requests(self, path_glob):
        return self.admin("GET", "/__admin/requests?path=" + urllib.request.quote(path_glob, safe="/*"))

    def session_json(self):
        """The demo student's session as the sign-in page stores it, with tokens made without a password."""
        tokens = self.admin("POST", "/__admin/tokens", {"userId": DEMO_STUDENT, "ttl": 3600})
        return json.dumps({
            "user": {"id": DEMO_STUDENT, "email": "student@ovaro.test", "name": "Amara Okafor", "role": "student",
                     "institution_id": "inst_ovaro_demo"},
            "tokens": {"accessToken": tokens["accessToken"], "refreshToken": tokens["refreshToken"]},
            "expires": time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(time.time() + 3600)),
            "deviceId": None})

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class Killed(Exception):
    """The runner ended (killed by the suite) before it answered."""


def headless_command(program, data_dir, service_base):
    """ovaro-headless on a data folder with its own keychain file, speaking to the service at `service_base`."""
    return [program, "--data-dir", data_dir + "/data", "--keychain-file", data_dir + "/keychain.json",
            "--service-base", service_base]


class Runner:
    """One life of ovaro-headless: calls answered in order, calls in flight, SIGKILL.

    `env` and `cpus` (a set of cores the program is pinned to) let a test run it as a desktop would."""

    def __init__(self, command, stderr_path, env=None, cpus=None):
        self.stderr = open(stderr_path, "a")
        self.proc = subprocess.Popen(
            command, env=env, preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr, text=True, bufsize=1)
        self.answers = queue.Queue()
        self.tagged = {}
        self.last_tag = 0
        self.tagged_lock = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            if line.startswith('{"event"'):
                continue
            try:
                answer = json.loads(line)
            except ValueError:
                continue
            if "id" in answer:
                with self.tagged_lock:
                    self.tagged[answer["id"]] = answer
                    self.tagged_lock.notify_all()
            else:
                self.answers.put(answer)
        self.answers.put(None)  # end of output: the process is gone
        with self.tagged_lock:
            self.tagged_lock.notify_all()

    def _send(self, request):
        try:
            self.proc.stdin.write(json.dumps(request) + "\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError) as gone:
            raise Killed() from gone

    def call(self, cmd, args=None, timeout=120):
        """The answer of one call; the runner reads the next line only once it has answered."""
        self._send({"cmd": cmd, "args": args or {}})
        try:
            answer = self.answers.get(timeout=timeout)
        except queue.Empty:
            raise RuntimeError(f"{cmd}: no answer within {timeout} s")
        if answer is None:
            raise Killed()
        return answer

    def ok(self, cmd, args=None):
        answer = self.call(cmd, args)
        if "ok" not in answer:
            raise RuntimeError(f"{cmd} failed: {answer}")
        return answer["ok"]

    def start(self, cmd, args=None):
        """A call that the runner does not wait for; answers its tag, for answer_of(tag)."""
        self.last_tag += 1
        self._send({"cmd": cmd, "args": args or {}, "id": self.last_tag})
        return self.last_tag

    def answer_of(self, tag, timeout=120):
        deadline = time.monotonic() + timeout
        with self.tagged_lock:
            while tag not in self.tagged:
                if self.proc.poll() is not None and not self.reader.is_alive():
                    raise Killed()
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError(f"call {tag}: no answer within {timeout} s")
                self.tagged_lock.wait(min(left, 0.5))
            return self.tagged[tag]

    def answered(self, tag):
        with self.tagged_lock:
            return self.tagged.get(tag)

    def kill(self):
        """SIGKILL to this runner's own process; what it answered before is kept."""
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
        self.proc.wait()
        self.reader.join(timeout=30)
        self.stderr.close()

    def close(self):
        """End of input: the runner finishes the calls in flight and exits."""
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.kill()
            raise RuntimeError("the runner did not exit at end of input")
        self.reader.join(timeout=30)
        self.stderr.close()


def inspect(program, data_dir):
    """The data folder as crash-inspect reads it: integrity lines and the tables' rows."""
    done = subprocess.run([program, "--data-dir", data_dir + "/data", "--keychain-file", data_dir + "/keychain.json"],
                          capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"crash-inspect: {done.stderr.strip()}")
    return json.loads(done.stdout)


def keychain_items(data_dir):
    try:
        with open(data_dir + "/keychain.json") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def b64(data):
    return base64.b64encode(data).decode()
