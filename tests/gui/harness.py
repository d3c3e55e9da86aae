"""What the window tests share: a private Xvfb, a private home, the app and WebKitWebDriver on 127.0.0.1.

Everything here starts its own processes and stops only those.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request


def own_session():
    """Puts this test in a session of its own, which the app (started by WebKitWebDriver, which the test
    starts) and every program the test starts share, and nothing else does: the test program ends only
    processes of its own session, so an exam under test never ends another test's programs or the
    developer's."""
    if os.getsid(0) == os.getpid():
        return
    try:
        os.setsid()
        return
    except PermissionError:
        pass  # a process group leader, as a shell makes each command it runs, cannot start a session
    child = os.fork()
    if child == 0:
        os.setsid()
        return
    # This process only waits for the test, passing on the signals that would have ended it.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda number, _frame: os.kill(child, number))
    _, status = os.waitpid(child, 0)
    os._exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))


own_session()


# The one formula of the deadlines' factor (cores and load), shared with scripts/test.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
from time_factor import current_factor, printed  # noqa: E402

# Read as the suite starts: a machine that became busy since the run began stretches this suite's waits,
# and the programs the suite starts see the same factor.
TIME_FACTOR = current_factor()
os.environ["OVARO_TEST_TIME_FACTOR"] = printed(TIME_FACTOR)


def time_factor():
    """How much longer than usual this machine may take (scripts/lib/time_factor.py), as this suite
    started. Deadlines only keep a broken test from hanging."""
    return TIME_FACTOR


def patience(seconds):
    """A deadline of `seconds` on a quiet machine, stretched by the time factor."""
    return seconds * time_factor()


def wait_for(predicate, timeout=30.0, interval=0.05, what="condition"):
    """Polls `predicate` until it answers something true, which it returns. Gives up after `timeout`
    seconds (stretched by the time factor) with what was awaited and for how long."""
    started = time.monotonic()
    deadline = started + patience(timeout)
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {time.monotonic() - started:.0f} s waiting for {what}")
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# A common desktop's window manager: it frames windows with a title bar and borders, as most do.
OPENBOX = "openbox"


class Xvfb:
    """An X server on a display it chooses itself; no TCP.

    It does not reset when its last client leaves: a reset drops every connection still being set up,
    so a program starting while a short-lived query (xdotool) disconnects would fail to open the display.
    """

    def __init__(self, screen=(1920, 1080), window_manager=None):
        """`screen` is the screen's (width, height): a student's small laptop shows about 1024 x 600.
        `window_manager` is OPENBOX for a common desktop's window manager, which frames windows with a title
        bar and applies each state it is asked for in its own order; otherwise the test's own manager
        (OVARO_TEST_WINDOW_MANAGER), which places and sizes windows only as asked."""
        self.window_manager = None
        self.window_manager_home = None
        self.screen = screen
        # When many servers start at once, now and then one fails to compile its keyboard map and ends
        # before it names a display (2 of 120 starts, 12 at a time); a new start then succeeds.
        for _ in range(3):
            number = self._start_server()
            if number:
                break
            self.stop()
        else:
            raise RuntimeError("Xvfb ended before it named its display, three times")
        self.display = ":" + number
        if window_manager == OPENBOX:
            self._start_openbox()
        elif os.environ.get("OVARO_TEST_WINDOW_MANAGER"):
            self._start_window_manager([os.environ["OVARO_TEST_WINDOW_MANAGER"]], os.environ)

    def _start_server(self):
        """Starts Xvfb; returns the display number it names, or "" when it ended first."""
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-noreset", "-screen", "0",
             f"{self.screen[0]}x{self.screen[1]}x24"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            return f.readline().strip()

    def _start_window_manager(self, command, env):
        """The test desktop's window manager on this server (a student's desktop has one), before any
        window is made; waits until it says "ready" once it manages the screen."""
        self.window_manager = subprocess.Popen(command, env=dict(env, DISPLAY=self.display),
                                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                               stdin=subprocess.DEVNULL, text=True)
        # Openbox says what it misses of a full desktop (a menu file) before it runs the start-up command.
        if "ready" not in (line.strip() for line in self.window_manager.stdout):
            self.stop()
            raise RuntimeError(f"the window manager {command[0]} did not start")

    def _start_openbox(self):
        """Openbox with the system's configuration (Debian's theme, placement and key bindings), in folders
        of its own, so that it reads no one's settings and leaves its log nowhere else. Its start-up
        command runs once it manages the screen."""
        self.window_manager_home = tempfile.mkdtemp(prefix="ovaro-openbox-")
        env = dict(os.environ, HOME=self.window_manager_home,
                   **{f"XDG_{name}_HOME": os.path.join(self.window_manager_home, name.lower())
                      for name in ("CONFIG", "CACHE", "DATA")})
        self._start_window_manager(["openbox", "--sm-disable", "--startup", "echo ready"], env)

    def stop(self):
        if self.window_manager is not None:
            end_process(self.window_manager)
            self.window_manager.stdout.close()
            self.window_manager = None
        if self.window_manager_home is not None:
            shutil.rmtree(self.window_manager_home, ignore_errors=True)
            self.window_manager_home = None
        end_process(self.process)


# The line a program prints as it aborts: glibc's, on finding its heap corrupted (the window and headless
# tests run every program with glibc's malloc checks on, tests/CMakeLists.txt, so such a fault ends the
# program at once rather than somewhere later), or a failed assertion of a library it runs.
ABORT = re.compile(r"^(?:double free or corruption.*|corrupted .*|free\(\): .*|malloc\(\): .*|realloc\(\): .*"
                   r"|munmap_chunk\(\): .*|malloc_consolidate\(\): .*|_int_(?:malloc|free)\(\): .*"
                   r"|malloc_check_get_size: .*|Fatal glibc error: .*|.*: Assertion `.*' failed\.)$", re.M)


def check_not_aborted(what, output_path):
    """Fails, naming the abort line and what was printed before it, when the output of `what` shows that
    it aborted (ABORT)."""
    try:
        with open(output_path, errors="replace") as f:
            output = f.read()
    except FileNotFoundError:
        return
    found = ABORT.search(output)
    if found:
        before = output[:found.start()].splitlines()[-20:]
        raise AssertionError(f"{what} aborted: {found.group(0)}\n  printed before it:\n    " + "\n    ".join(before))


def start_private_bus(start, config_path, socket_path):
    """A message bus of the test's own on `socket_path`, that starts nothing by itself and that any process
    of this user may use and watch; started through `start(command, stdout)`, the caller's keeper of its
    processes. Its address."""
    with open(config_path, "w") as f:
        f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
                ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                f"<busconfig><type>session</type><listen>unix:path={socket_path}</listen>"
                "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
    bus = start(["dbus-daemon", f"--config-file={config_path}", "--nofork", "--print-address=1"],
                stdout=subprocess.PIPE)
    address = bus.stdout.readline().decode().strip()
    if not address:
        raise RuntimeError(f"the private bus on {socket_path} did not start")
    return address


class SoundDesktop:
    """The sound and video services of a student's desktop in a runtime folder: a session bus that starts
    nothing by itself, PipeWire, WirePlumber and PipeWire's PulseAudio side, as today's X11 and Wayland
    desktops run them. A program given `env` finds them where it finds them on any desktop: in its
    XDG_RUNTIME_DIR. Every process here is this object's own; `stop` ends them."""

    def __init__(self, runtime, env, logs):
        self.processes = []
        # The services keep their state (WirePlumber's stream volumes) in a folder of the desktop's, apart
        # from the folders the app writes into, which the tests read as the app's own.
        self.env = dict(env, XDG_RUNTIME_DIR=runtime, XDG_STATE_HOME=os.path.join(logs, "desktop-state"))
        self.env.pop("PIPEWIRE_REMOTE", None)
        self.env.pop("PULSE_SERVER", None)
        try:
            address = start_private_bus(lambda command, stdout: self._start("session-bus", logs, command, stdout),
                                        os.path.join(logs, "session-bus.conf"), os.path.join(runtime, "bus"))
            self.env["DBUS_SESSION_BUS_ADDRESS"] = address
            self._start("pipewire", logs, ["pipewire"])
            wait_for(lambda: self._running() and os.path.exists(os.path.join(runtime, "pipewire-0")),
                     what="PipeWire's socket")
            self._start("wireplumber", logs, ["wireplumber"])
            # WirePlumber is ready once its default-nodes metadata exists.
            wait_for(lambda: self._running() and '"default"' in subprocess.run(
                ["pw-cli", "ls", "Metadata"], env=self.env, capture_output=True, text=True).stdout,
                what="WirePlumber's metadata")
            self._start("pipewire-pulse", logs, ["pipewire-pulse"])
            wait_for(lambda: self._running() and self._accepts(os.path.join(runtime, "pulse", "native")),
                     what="PipeWire's PulseAudio socket")
        except BaseException:
            self.stop()
            raise

    def _start(self, name, logs, command, stdout=None):
        log = open(os.path.join(logs, f"{name}.log"), "w")
        process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL, stdout=stdout or log,
                                   stderr=log)
        log.close()
        self.processes.append((name, process))
        return process

    def _running(self):
        for name, process in self.processes:
            if process.poll() is not None:
                raise AssertionError(f"{name} of the test desktop ended ({process.returncode})")
        return True

    def native_client_programs(self):
        """The programs connected to PipeWire through its own protocol now (not through its PulseAudio
        side), by the binary each client names."""
        dump = subprocess.run(["pw-dump"], env=self.env, capture_output=True, text=True, check=True).stdout
        clients = [obj.get("info", {}).get("props", {}) for obj in json.loads(dump)
                   if obj.get("type") == "PipeWire:Interface:Client"]
        return sorted(props.get("application.process.binary", "?") for props in clients
                      if props.get("client.api") != "pipewire-pulse")

    @staticmethod
    def _accepts(path):
        with socket.socket(socket.AF_UNIX) as s:
            try:
                s.connect(path)
                return True
            except OSError:
                return False

    def stop(self):
        for _, process in reversed(self.processes):
            end_process(process)
            if process.stdout:
                process.stdout.close()
        self.processes = []


class Home:
    """A private home: XDG folders, runtime folder and secrets file backend, under one temp folder. Its
    runtime folder holds the desktop's session bus and sound services (SoundDesktop), as a student's
    does, unless `sound` is False: a desktop that brings its own (the Wayland session) lends its
    runtime folder instead."""

    def __init__(self, display, sound=True):
        self.sound = None
        self.root = tempfile.mkdtemp(prefix="ovaro-gui-")
        self.dirs = {name: os.path.join(self.root, name) for name in ("home", "data", "config", "cache", "runtime")}
        for path in self.dirs.values():
            os.makedirs(path, mode=0o700)
        self.env = dict(os.environ)
        for variable in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(variable, None)
        self.env.update({
            "DISPLAY": display,
            "HOME": self.dirs["home"],
            "XDG_DATA_HOME": self.dirs["data"],
            "XDG_CONFIG_HOME": self.dirs["config"],
            "XDG_CACHE_HOME": self.dirs["cache"],
            "XDG_RUNTIME_DIR": self.dirs["runtime"],
            "SECRET_BACKEND": "file",
            "SECRET_FILE_TEST_PASSWORD": "ovaro-gui",
            # Until the desktop below starts one: no session bus, so nothing outside this test is reached.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.root, "no-bus"),
        })
        if sound:
            try:
                self.sound = SoundDesktop(self.dirs["runtime"], self.env, self.root)
            except BaseException:
                self.remove()
                raise
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.sound.env["DBUS_SESSION_BUS_ADDRESS"]

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def install_browser(self):
        """A stand-in web browser for this home: it writes each address it is given to a file."""
        opened = self.path("opened.txt")
        script = self.path("browser.sh")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
        os.chmod(script, 0o755)
        apps = os.path.join(self.dirs["data"], "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "ovaro-test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                    f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        with open(os.path.join(self.dirs["config"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=ovaro-test-browser.desktop\n"
                    "x-scheme-handler/https=ovaro-test-browser.desktop\n")
        return opened

    def remove(self):
        if self.sound is not None:
            self.sound.stop()
            self.sound = None
        shutil.rmtree(self.root, ignore_errors=True)


def private_desktop(test, screen=(1920, 1080), window_manager=None):
    """A private X server with a screen of `screen` (width, height), its window manager (see Xvfb) and a
    home for one test case, removed by the test's cleanups: (xvfb, home, x)."""
    xvfb = Xvfb(screen, window_manager)
    test.addCleanup(xvfb.stop)
    home = Home(xvfb.display)
    test.addCleanup(home.remove)
    return xvfb, home, X(home.env, screen)


class App:
    """The application started directly, its output kept in files."""

    def __init__(self, binary, home, args=()):
        self.stdout_path = home.path(f"app-{time.monotonic_ns()}.out")
        self.stderr_path = home.path(f"app-{time.monotonic_ns()}.err")
        with open(self.stdout_path, "w") as out, open(self.stderr_path, "w") as err:
            self.process = subprocess.Popen([binary, *args], env=home.env, stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL)

    def output(self):
        with open(self.stdout_path) as f:
            return f.read()

    def errors(self):
        with open(self.stderr_path) as f:
            return f.read()

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        end_process(self.process)
        check_not_aborted("the app", self.stderr_path)


class X:
    """Questions to, and key presses on, the test's own X server."""

    def __init__(self, env, screen=(1920, 1080)):
        self.env = env
        self.screen = screen

    def run(self, *command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True)

    def visible_windows(self, title="Ovaro Student"):
        found = self.run("xdotool", "search", "--onlyvisible", "--name", f"^{title}$")
        return [int(w) for w in found.stdout.split()]

    def geometry(self, window):
        info = self.run("xwininfo", "-id", str(window)).stdout
        fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
        return int(fields["Width"]), int(fields["Height"]), fields["Map State"]

    def press(self, window, keys):
        self.run("xdotool", "windowfocus", "--sync", str(window))
        self.run("xdotool", "key", "--clearmodifiers", keys)

    def screenshot(self, path, size=None):
        size = size or f"{self.screen[0]}x{self.screen[1]}"
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", size,
                        "-i", self.env["DISPLAY"], "-frames:v", "1", path], env=self.env, check=True)


class LocalService:
    """The local service on the port the app was built to call; its log kept in the home folder."""

    def __init__(self, binary, home, port):
        self.log_path = home.path("devservice.log")
        self.out_path = home.path("devservice.out")
        with open(self.out_path, "w") as out, open(self.log_path, "w") as err:
            self.process = subprocess.Popen([binary, "--port", str(port)], stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL)
        wait_for(self._listening, what=f"the local service on port {port}")

    def _listening(self):
        if self.process.poll() is not None:
            with open(self.log_path) as f:
                raise AssertionError(f"the local service ended ({self.process.returncode}): {f.read()[-2000:]}")
        with open(self.out_path) as f:
            return "listening on" in f.read()

    def stop(self):
        end_process(self.process)
        check_not_aborted("the local service", self.log_path)


class WebDriver:
    """WebKitWebDriver on 127.0.0.1 and one session on the app, which the driver starts itself."""

    def __init__(self, binary, home, args=()):
        self.port = free_port()
        self.stopped = False
        # What the driver and the app it starts print, kept beside a failed case's picture.
        self.log_path = home.path(f"webdriver-{time.monotonic_ns()}.log")
        with open(self.log_path, "w") as log:
            self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
                                           env=home.env, stdout=log, stderr=subprocess.STDOUT)
        wait_for(self._ready, what="WebKitWebDriver")
        capabilities = {"webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}
        answer = self.request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})
        self.session = answer["sessionId"]
        # A script (a command call through the page bridge among them) may take its 30 s stretched by the
        # time factor, like every other wait here; the driver's own limit would end it first.
        self.request("POST", f"/session/{self.session}/timeouts", {"script": int(patience(30) * 1000)})

    def app_stacks(self):
        """Every thread's stack in the programs the driver started (the app), read with gdb: what a case
        that failed on a wait was waiting for inside the app."""
        if shutil.which("gdb") is None:
            return "\n(no gdb on this machine: no stacks)\n"
        stacks = []
        for pid in map(str, child_pids(self.driver.pid)):
            try:
                trace = subprocess.run(["gdb", "-batch", "-nx", "-p", pid, "-ex", "thread apply all bt"],
                                       capture_output=True, text=True, timeout=patience(60))
                stacks.append(f"\n==== the stacks of process {pid}\n{trace.stdout}{trace.stderr[-2000:]}")
            except subprocess.TimeoutExpired:
                stacks.append(f"\n==== process {pid}: gdb gave no stacks in time\n")
        return "".join(stacks)

    def _ready(self):
        try:
            self.request("GET", "/status")
            return True
        except (OSError, urllib.error.URLError):
            return False

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=patience(120)) as f:
                return json.load(f)["value"]
        except urllib.error.HTTPError as e:
            # An app that aborted (a corrupted heap among the causes) says so, rather than as a lost session.
            check_not_aborted("the app", self.log_path)
            raise AssertionError(f"WebDriver {method} {path}: {e.read().decode()}") from None

    def execute(self, script, *args):
        return self.request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.request("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)})

    def call(self, cmd, args=None):
        """One command call through the page bridge, as the pages make it; answers the parsed reply."""
        reply = self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.ovaro.postMessage({cmd: arguments[0], args: arguments[1]})"
            ".then(done, e => done('rejected: ' + e.message));", cmd, args if args is not None else {})
        return json.loads(reply)

    def element(self, css, timeout=30):
        """The first element `css` selects, once the page shows one: a page the window has just routed to
        may still be loading its code while its address already is the new one."""
        def find():
            try:
                return self.request("POST", f"/session/{self.session}/element", {"using": "css selector", "value": css})
            except AssertionError as e:
                if '"no such element"' in str(e):
                    return None
                raise
        element = wait_for(find, timeout=timeout, interval=0.1, what=f"an element {css!r} on the page")
        return element[next(iter(element))]

    def click(self, css):
        self.request("POST", f"/session/{self.session}/element/{self.element(css)}/click", {})

    def type(self, css, text):
        """Types into a field as a person would, so the page sees each key."""
        self.request("POST", f"/session/{self.session}/element/{self.element(css)}/value", {"text": text})

    def fill(self, css, text, typed=12):
        """Puts a long text into a field as a paste would, then types its last `typed` characters as a
        person would: the page sees one input event for the text (its value set through the element's own
        setter, which React's change tracking sees as a student's edit) and then each key of its end.
        Where the typing itself is not what a case tests, this spares a key round trip per character,
        which on a busy machine can take a second or more each.

        The field is focused with its caret after the text before the keys come, so that the keys go on from
        there whatever selection the field kept from before: on a busy machine a comment case once posted
        only its last 12 characters (the keys had replaced the text set before them), and a probe saw the
        same once in a field set twice, without a cause found in the page."""
        head, tail = (text[:-typed], text[-typed:]) if typed else (text, "")
        self.element(css)  # once the page shows it
        self.execute("const field = document.querySelector(arguments[0]);"
                     "const prototype = Object.getPrototypeOf(field);"
                     "Object.getOwnPropertyDescriptor(prototype, 'value').set.call(field, arguments[1]);"
                     "field.dispatchEvent(new Event('input', {bubbles: true}));"
                     "field.focus();"
                     "try { field.setSelectionRange(field.value.length, field.value.length); }"
                     "catch (e) { /* a field kind without a caret (e-mail): the engine keeps its own */ }", css, head)
        if tail:
            self.type(css, tail)

    def go(self, url):
        self.request("POST", f"/session/{self.session}/url", {"url": url})

    def reload(self):
        """Reloads the page as the student's F5 does and returns once the new page has loaded: a script run
        while the old page unloads fails with "no such frame"."""
        self.request("POST", f"/session/{self.session}/refresh", {})

    def text(self):
        return self.execute("return document.body.innerText")

    def wait_painted(self):
        """Returns once the page has painted the frames that follow its latest change."""
        self.execute_async("const done = arguments[0];"
                           "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")

    def stop(self):
        """Ends the app and the driver; a case that stopped them itself (to start the app again) is not
        answered a second time by its cleanups."""
        if self.stopped:
            return
        self.stopped = True
        apps = child_pids(self.driver.pid)
        try:
            self.request("DELETE", f"/session/{self.session}")
        except AssertionError:
            pass  # the driver may already have lost the browser
        end_process(self.driver)
        # The app ends with its session. One that outlived its driver would keep the single-instance guard
        # (an app started next hands over to it and leaves) and keep writing into the home's folders.
        for pid in apps:
            end_started_process(pid, "the app")
        check_not_aborted("the app", self.log_path)


def parse_page_test_options():
    """The options every pages test of the window takes: (options, the arguments left for unittest)."""
    parser = argparse.ArgumentParser()
    for name in ("--app", "--service", "--auth-base", "--axe", "--artefacts"):
        parser.add_argument(name, required=True)
    return parser.parse_known_args()


# dbusmock lives in Debian's python, which a python3 earlier on PATH may not see.
SYSTEM_PYTHON = "/usr/bin/python3"


class SystemBusMock:
    """A private message bus that the app takes for its system bus, with scripted network manager and
    Bluetooth services on it: one Wi-Fi adapter that sees a few access points, one powered Bluetooth adapter.

    Made before the app starts (it sets DBUS_SYSTEM_BUS_ADDRESS in the home's env); stopped by the test's
    cleanups. The bus and the services are this test's own processes.
    """

    NM = "org.freedesktop.NetworkManager"
    BLUEZ = "org.bluez"
    # The control interface each template adds to script its service.
    CONTROL = {NM: "org.freedesktop.DBus.Mock", BLUEZ: "org.bluez.Mock"}
    ACCESS_POINTS = (("AA:00:00:00:00:01", "lab-wifi", 70), ("AA:00:00:00:00:02", "library", 55),
                     ("AA:00:00:00:00:03", "guest", 30))

    def __init__(self, test, home):
        self.processes = []
        self.env = None  # the bus itself starts with the test's own environment
        test.addCleanup(self.stop)
        self.log = open(home.path("system-bus.log"), "w")
        test.addCleanup(self.log.close)
        self.address = start_private_bus(self._start, home.path("system-bus.conf"), home.path("system-bus"))
        self.env = dict(home.env, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        for template, name in (("networkmanager", self.NM), ("bluez5", self.BLUEZ)):
            self._start([SYSTEM_PYTHON, "-m", "dbusmock", "--system", "-t", template])
            wait_for(lambda: self._owned(name), timeout=30, what=f"the scripted {template} on the private bus")
        device = self._mock(self.NM, "/org/freedesktop", "AddWiFiDevice", "ssu", "wlan0", "wlan0", 100)
        for mac, ssid, strength in self.ACCESS_POINTS:
            self._mock(self.NM, "/org/freedesktop", "AddAccessPoint", "ssssuuuyu", device, mac.replace(":", ""),
                       ssid, mac, 2, 2412, 54000, strength, 0)
        self._mock(self.BLUEZ, "/", "AddAdapter", "ss", "hci0", "exam-desk")
        home.env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address

    def _start(self, command, stdout=None):
        process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=stdout or self.log, stderr=self.log)
        self.processes.append(process)
        return process

    def _python(self, script, *args):
        return subprocess.run([SYSTEM_PYTHON, "-c", script, *map(str, args)], env=self.env, capture_output=True,
                              text=True, timeout=patience(60))

    def _owned(self, name):
        found = self._python("import dbus, sys\n"
                             "print(dbus.SystemBus().name_has_owner(sys.argv[1]))", name)
        return found.stdout.strip() == "True"

    def _mock(self, service, path, method, signature, *args):
        """One call of the scripted service's control interface; its answer as text."""
        done = self._python(
            "import dbus, json, sys\n"
            "service, path, control, method, signature = sys.argv[1:6]\n"
            "mock = dbus.Interface(dbus.SystemBus().get_object(service, path), control)\n"
            "print(getattr(mock, method)(*json.loads(sys.argv[6]), signature=signature))",
            service, path, self.CONTROL[service], method, signature, json.dumps(args))
        if done.returncode != 0:
            raise AssertionError(f"{method} on the scripted {service}: {done.stderr[-1000:]}")
        return done.stdout.strip()

    def stop(self):
        for process in reversed(self.processes):
            end_process(process)
            if process.stdout:
                process.stdout.close()
        self.processes = []


def end_process(process, grace=10):
    """Ends one process this test started: asked first, killed when it does not end within `grace` s
    (stretched by the time factor: a busy machine ends programs slowly, and that is no failure)."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(patience(grace))
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def child_pids(pid):
    """The processes `pid` started that have not been reaped yet."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def process_ended(pid):
    """Whether the process is gone or has exited (a zombie waiting for its parent counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def end_started_process(pid, what, grace=10):
    """Ends a process the test started through another (the app its WebDriver started): given `grace` s
    (stretched by the time factor) to end by itself, then asked, then killed; says so when it had to."""
    for sent in (None, signal.SIGTERM, signal.SIGKILL):
        if sent is not None:
            print(f"{what} (process {pid}) did not end by itself: sending {sent.name}")
            try:
                os.kill(pid, sent)
            except ProcessLookupError:
                return
        deadline = time.monotonic() + patience(grace)
        while not process_ended(pid):
            if time.monotonic() > deadline:
                break
            time.sleep(0.1)
        else:
            return


def probe_video(path, timeout=120):
    """The first video stream of a recorded file as ffprobe reads it (codec_name, width, height,
    nb_read_frames), or an AssertionError with ffprobe's complaint."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                            "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of", "json", path],
                           capture_output=True, text=True, timeout=patience(timeout))
    if probe.returncode != 0:
        raise AssertionError(f"ffprobe {os.path.basename(path)}: {probe.stderr}")
    return json.loads(probe.stdout)["streams"][0]


def probe_video_bytes(data, keep=None, timeout=120):
    """`probe_video` of `data`, read from a file of this call's own. Tests that run side by side share the
    artefacts folder, and a file there that another test rewrites while ffprobe reads it reads as cut short
    ("moov atom not found"). `keep`, a path, first gets a copy for a person to look at, put in place whole."""
    if keep:
        os.makedirs(os.path.dirname(keep), exist_ok=True)
        fd, staged = tempfile.mkstemp(dir=os.path.dirname(keep), prefix=".kept-")
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(staged, 0o644)  # as the folder's other files: made to be looked at
        os.replace(staged, keep)
    with tempfile.TemporaryDirectory(prefix="ovaro-probe-") as folder:
        path = os.path.join(folder, "video.mp4")
        with open(path, "wb") as f:
            f.write(data)
        return probe_video(path, timeout)
