#!/usr/bin/env python3
"""The proctored exam beside its floor: the supervised midterm in the real window (every recording, face
detection every 15 s, the location; the test build with WebKit's synthetic camera and microphone) and,
in turn in the same run, GStreamer pipelines that do only the exam's encodes:

- the camera: a moving test picture at the size and frame rate the exam's camera track has, to H.264 at
  the camera recorder's 384 kbit/s, in fragmented MP4;
- the microphone: a test tone at the microphone track's rate and channels, to AAC at 128 kbit/s;
- the screen: a grab of an X screen of the exam's size, twice a second, scaled to the height the exam's
  tier records and encoded for screen content at the screen recorder's 500 kbit/s.

For each it prints the CPU share of one core and the PSS (the peak of the 5 s samples) and their ratios;
for the exam also the web process's share broken down by its threads (media: capture, encoders and the
recorder's plumbing; the face detection worker; painting; the script engine's helpers; the main thread),
inside the main thread the time the page spends in the camera watch's frame reads and in posting
pictures to the face detector, timed inside the page, the activity events stored in the window, and what
drawing the visible camera preview costs (a last window with the preview taken off the screen), and each
process's PSS by its largest mappings with their private part. With
`perf` on the machine, the program runs under it and samples taken after the window split the web
process's time by thread and library (which the library of a sample tells: encoder, GStreamer, script
engine, WebKit itself, the kernel).

    exam_floor_bench.py --app TEST_APP --service DEVSERVICE --auth-base URL [--rounds N] [--seconds S]

The floor process is a Python interpreter running GStreamer; its own share is a few MB of PSS and no CPU.
Runs alternate (exam, floor, exam, floor, ...) so that both see the same machine; the medians are
reported. Everything it measures it starts itself and stops only that.
"""
import argparse
import collections
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from types import SimpleNamespace

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gui"))
import bench_program  # noqa: E402
import pages_test  # noqa: E402
from exam_window_bench import GOOD_PROFILE, ExamWindow, program_pid  # noqa: E402
from harness import Xvfb, end_process, wait_for  # noqa: E402
from pages_bench import TreeLoad, alive, log, names, process_tree, result  # noqa: E402

CAMERA_BITS = 384_000
MICROPHONE_BITS = 128_000
SCREEN_BITS = 500_000
SCREEN_FPS = 2
GOALS = {"ratio": 1.3, "cpu_percent": 15.0, "pss_mb": 250.0}

# Installed in the exam page once it runs: times, inside the page's main thread, the calls that the
# camera watch, the face detector's client and the activity logger make. Counted from installation on.
METERS = """
if (window.__floorMeters) return true;
const meters = {};
const meter = (name, owner, key) => {
  const original = owner[key];
  if (typeof original !== 'function') return;
  meters[name] = {calls: 0, ms: 0};
  owner[key] = function (...args) {
    const start = performance.now();
    try { return original.apply(this, args); }
    finally { meters[name].calls += 1; meters[name].ms += performance.now() - start; }
  };
};
meter('frame_draw', CanvasRenderingContext2D.prototype, 'drawImage');
meter('frame_read', CanvasRenderingContext2D.prototype, 'getImageData');
meter('detector_post', Worker.prototype, 'postMessage');
window.__floorMeters = {meters, since: performance.now()};
return true;
"""
READ_METERS = "const m = window.__floorMeters; return m ? {meters: m.meters, seconds: (performance.now() - m.since) / 1000} : null;"
RESET_METERS = """
const m = window.__floorMeters;
for (const entry of Object.values(m.meters)) { entry.calls = 0; entry.ms = 0; }
m.since = performance.now();
"""
# The mean brightness (0-255) of the camera watch's picture at the watch's sample size: a picture darker
# than the watch's threshold counts as a covered camera, and the face detector is then never asked.
BRIGHTNESS = """
const video = document.querySelector('.camera-watch video');
if (!video || video.readyState < 2) return null;
const canvas = document.createElement('canvas');
canvas.width = 64; canvas.height = 48;
const context = canvas.getContext('2d');
context.drawImage(video, 0, 0, 64, 48);
const data = context.getImageData(0, 0, 64, 48).data;
let sum = 0;
for (let i = 0; i < data.length; i += 4) sum += 0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2];
return sum / (data.length / 4);
"""
# The self-view taken off the screen for the last window: its picture is let go and kept gone (the camera
# watch's scans then read nothing), so that window's web process minus the main one is what drawing the
# camera's frames in the visible preview costs. Run after everything else is measured.
SELF_VIEW_OFF = """
const video = document.querySelector('.camera-watch video');
if (!video) return false;
video.srcObject = null;
Object.defineProperty(video, 'srcObject', {configurable: true, get() { return null; }, set(_) {}});
return true;
"""
# The exam's own camera and microphone tracks: what the floor's test sources copy.
TRACKS = """
const found = {};
for (const element of document.querySelectorAll('video, audio')) {
  const stream = element.srcObject;
  if (!stream || !stream.getTracks) continue;
  for (const track of stream.getTracks()) found[track.kind] = track.getSettings();
}
return found;
"""


# ---- the web process, thread by thread ----

def thread_ticks(pid):
    """{tid: (name, user + system ticks)} of one process's threads."""
    found = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat.rsplit(")", 1)[1].split()
        found[int(tid)] = (name, int(fields[11]) + int(fields[12]))
    return found


# Threads of the web process by what they do, from their names. GStreamer names its streaming threads
# after a pad ("element:src"); WebKit names its own.
THREAD_KINDS = (
    ("face detection worker", re.compile(r"^WebCore: Worker$")),
    # The synthetic camera's frame maker ("...GenerateFrame runloop") and microphone ("...Render Queue") are
    # named by their ends: WebKit keeps the last 15 characters of a long name.
    ("media (capture, encoding, recorder)", re.compile(r":src|:sink|gst|queue|Media|Mock|Audio|Video|Capture|"
                                                       r"Encod|Record|typefind|mux|appsrc|Frame runloop|"
                                                       r"Render Queue|Transcode|SampleBuffer", re.I)),
    ("painting", re.compile(r"Composit|Skia|Paint|Canvas|Tiles|DisplayLink|AsyncImag|Raster|VBlank", re.I)),
    ("script engine (compiler, garbage collector)", re.compile(r"JIT|Heap|GC|Collector")),
)


def thread_kind(name, main_tid, tid):
    if tid == main_tid:
        return "main thread (script, layout, paint records)"
    for kind, pattern in THREAD_KINDS:
        if pattern.search(name):
            return kind
    return "other threads"


def web_process(root):
    """The busiest WebKit web process in the program's tree, by CPU ticks so far."""
    tree = process_tree(root)
    webs = [pid for pid, name in zip(tree, names(tree)) if name.startswith("WebKitWebProces")]
    if not webs:
        raise RuntimeError(f"no web process under the program: {dict(zip(tree, names(tree)))}")
    return max(webs, key=lambda pid: sum(ticks for _, ticks in thread_ticks(pid).values()))


def thread_split(pid, before, after, seconds):
    """{kind: % of one core} and {thread name: % of one core} over the window."""
    rate = os.sysconf("SC_CLK_TCK") * seconds
    kinds, by_name = collections.Counter(), collections.Counter()
    for tid, (name, ticks) in after.items():
        used = (ticks - before.get(tid, (name, 0))[1]) / rate * 100
        kinds[thread_kind(name, pid, tid)] += used
        by_name[name] += used
    return kinds, by_name


# ---- PSS by mapping ----

def memory_by_mapping(pid):
    """{mapping: [KiB of PSS, KiB private]} of one process: a file's mappings summed under its name,
    anonymous memory under its kind ("[heap]", "[anon]", "[anon:shmem]" for shared memory without a file).
    The private part is the process's alone (a library's relocated pages, its heaps); the rest of its PSS
    is its share of pages other processes map too, which moves with whatever else runs."""
    found = collections.defaultdict(lambda: [0, 0])
    try:
        with open(f"/proc/{pid}/smaps") as f:
            lines = f.read().splitlines()
    except OSError:
        return found
    name = "[anon]"
    for line in lines:
        head = line.split(None, 5)
        if len(head) >= 5 and "-" in head[0] and ":" in head[3]:
            path = head[5].strip() if len(head) > 5 else ""
            if not path:
                name = "[anon]"
            elif path.startswith(("/memfd:", "/dev/shm", "/SYSV")):
                name = "[anon:shmem]"
            else:
                name = os.path.basename(path.replace(" (deleted)", "")) if path.startswith("/") else path
        elif line.startswith("Pss:"):
            found[name][0] += int(line.split()[1])
        elif line.startswith(("Private_Clean:", "Private_Dirty:")):
            found[name][1] += int(line.split()[1])
    return found


def mapping_report(root, largest=12):
    """"name[pid] PSS total: mapping PSS (private), ..." in MB for each process under the program, its
    largest mappings by PSS."""
    tree = process_tree(root)
    lines = []
    for pid, name in zip(tree, names(tree)):
        mappings = memory_by_mapping(pid)
        total = sum(pss for pss, _ in mappings.values()) / 1024
        biggest = sorted(mappings.items(), key=lambda item: -item[1][0])[:largest]
        lines.append(f"{name}[{pid}] {total:.0f} MB: " + ", ".join(
            f"{mapping} {pss / 1024:.1f} ({private / 1024:.1f})" for mapping, (pss, private) in biggest))
    return lines


# ---- perf, when the machine has it ----

PERF = "/usr/bin/perf"


class Profiler:
    """The program started under `perf record` (which follows it into its web processes), sampling only
    while told to: attaching to a running process gives no samples on machines that allow a user to
    profile only what they start. Used as the binary WebKitWebDriver starts."""

    def __init__(self, app, scratch):
        self.data = os.path.join(scratch, "exam.perf")
        self.control, self.ack = os.path.join(scratch, "control"), os.path.join(scratch, "ack")
        os.mkfifo(self.control)
        os.mkfifo(self.ack)
        self.binary = os.path.join(scratch, "program-under-perf")
        with open(self.binary, "w") as f:
            f.write(f"#!/bin/sh\nexec {PERF} record -q -e cpu-clock -F 199 -D -1 "
                    f"--control fifo:{self.control},{self.ack} -o {self.data} -- {app} \"$@\"\n")
        os.chmod(self.binary, 0o700)

    def _tell(self, command):
        # perf holds both fifos open from its start: neither open blocks.
        with open(self.control, "w") as control, open(self.ack) as ack:
            control.write(command + "\n")
            control.flush()
            if ack.readline().strip() != "ack":
                raise RuntimeError(f"perf did not take '{command}'")

    def sample(self, seconds):
        self._tell("enable")
        time.sleep(seconds)
        self._tell("disable")

    def finish(self, pid):
        """Ends perf, which ends the program and writes its file out; a program ended otherwise (by the
        driver) would leave the file unfinished."""
        os.kill(pid, signal.SIGINT)
        wait_for(lambda: not alive(pid), timeout=120, what="perf to end the program and finish its file")

    def split(self, web_pid):
        """{(thread kind, library): % of the web process's samples} once the program has ended."""
        shown = subprocess.run([PERF, "report", "-i", self.data, "--stdio", "--no-children", "--sort", "pid,dso",
                                "--percent-limit", "0.3", "-q", "--pid", str(web_pid)],
                               capture_output=True, text=True, timeout=300)
        split = collections.Counter()
        for line in shown.stdout.splitlines():
            match = re.match(r"\s*([\d.]+)%\s+(\d+):(.+?)\s{2,}(\S+)\s*$", line)
            if match:
                share, tid, name, library = float(match[1]), int(match[2]), match[3].strip(), match[4]
                split[thread_kind(name, web_pid, tid), library] += share
        if not split:
            log(f"exam floor: no perf samples of the web process: {shown.stderr.strip()[-400:]}")
        # perf gives shares of all the program's samples: these become shares of the web process's.
        total = sum(split.values())
        return collections.Counter({key: share / total * 100 for key, share in split.items()}) if total else split


def program_under_driver(driver):
    """The program's pid, below perf when the program runs under it."""
    pid = program_pid(driver)
    if names([pid]) == ["perf"]:
        children = [child for child in process_tree(pid) if child != pid and parent_of(child) == pid]
        if len(children) != 1:
            raise RuntimeError(f"expected one program under perf, found {children}")
        return children[0]
    return pid


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


# ---- the two sides ----

def even(number):
    return number - number % 2


def floor_pipeline(tracks, display, screen, max_height, out):
    """The GStreamer description of the exam's encodes: camera, microphone and screen."""
    video = tracks.get("video", {})
    audio = tracks.get("audio", {})
    width, height = int(video.get("width") or 640), int(video.get("height") or 480)
    fps = round(float(video.get("frameRate") or 15))
    rate, channels = int(audio.get("sampleRate") or 48000), int(audio.get("channelCount") or 1)
    screen_width, screen_height = screen
    out_height = min(screen_height, max_height or screen_height)
    out_width = even(round(screen_width * out_height / screen_height))
    log(f"exam floor: camera {width}x{height} at {fps} fps, microphone {rate} Hz x {channels}, "
        f"screen {screen_width}x{screen_height} -> {out_width}x{even(out_height)} at {SCREEN_FPS} fps")
    return (
        f"videotestsrc is-live=true pattern=ball motion=sweep background-color=0xff336699 "
        f"! video/x-raw,format=I420,width={width},height={height},framerate={fps}/1 "
        f"! openh264enc bitrate={CAMERA_BITS} rate-control=bitrate ! h264parse "
        f"! mp4mux fragment-duration=10000 ! filesink location={out}/camera.mp4 "
        f"audiotestsrc is-live=true wave=sine ! audio/x-raw,format=S16LE,rate={rate},channels={channels} "
        f"! voaacenc bitrate={MICROPHONE_BITS} ! aacparse ! mp4mux fragment-duration=10000 "
        f"! filesink location={out}/microphone.mp4 "
        f"ximagesrc display-name={display} use-damage=false show-pointer=true "
        f"! video/x-raw,framerate={SCREEN_FPS}/1 ! videoscale ! videoconvert "
        f"! video/x-raw,format=I420,width={out_width},height={even(out_height)} "
        f"! openh264enc bitrate={SCREEN_BITS} usage-type=screen complexity=medium multi-thread=1 ! h264parse "
        f"! mp4mux ! filesink location={out}/screen.mp4"
    )


def screen_size(display):
    shown = subprocess.run(["xwininfo", "-root", "-display", display], capture_output=True, text=True, timeout=30)
    width = re.search(r"Width: (\d+)", shown.stdout)
    height = re.search(r"Height: (\d+)", shown.stdout)
    if not (width and height):
        raise RuntimeError(f"no size of the screen {display}: {shown.stderr.strip()}")
    return int(width[1]), int(height[1])


def run_exam(options):
    """One exam: its load, the web process's split, the page's meters, its tracks and its tier."""
    with tempfile.TemporaryDirectory(prefix="ovaro-exam-floor-") as scratch:
        profiler = Profiler(options.app, scratch) if options.profile_seconds > 0 and os.access(PERF, os.X_OK) else None
        if options.profile_seconds > 0 and not profiler:
            log("exam floor: no perf on this machine; the split by library is left out")
        pages_test.OPTIONS.app = profiler.binary if profiler else options.app
        window = ExamWindow()
        window.setUp()
        try:
            window.command("save_device_profile", GOOD_PROFILE)
            tier = window.command("get_tier_config", {"tier": window.device_profile()["tier"]})
            if not (tier.get("faceDetectionEnabled") and tier.get("faceScanIntervalMs") == 15000):
                raise RuntimeError(f"the stored profile's tier does not detect faces every 15 s: {tier}")
            window.set_up_and_start_the_midterm()
            window.dismiss_rules()
            window.wait_proctoring_on()
            window.driver.execute(METERS)
            time.sleep(options.settle)  # the recorders' first pieces and the first face checks
            tracks = window.driver.execute(TRACKS)
            started = program_pid(window.driver)  # perf, when the program runs under it
            program = program_under_driver(window.driver)
            web = web_process(program)
            attempt = window.stored_attempt("asm_bio101_midterm")["id"]
            events_before = len(window.activity_events(attempt))
            window.driver.execute(RESET_METERS)
            before = thread_ticks(web)
            load = TreeLoad(program, options.seconds)
            after = thread_ticks(web)
            meters = window.driver.execute(READ_METERS)
            brightness = window.driver.execute(BRIGHTNESS)  # after the window: its draws are not counted
            events = len(window.activity_events(attempt)) - events_before
            mappings = mapping_report(program)
            if profiler:
                profiler.sample(options.profile_seconds)  # after the window: sampling costs the program a little
            window.wait_proctoring_on()  # still in the exam with every recording on
            unseen = None
            if options.self_view_seconds > 0:
                if not window.driver.execute(SELF_VIEW_OFF):
                    raise RuntimeError("the exam shows no camera preview to take off the screen")
                time.sleep(2)  # the player torn down
                unseen = TreeLoad(program, options.self_view_seconds)
            if profiler:
                profiler.finish(started)
        finally:
            window.doCleanups()
        libraries = profiler.split(web) if profiler else None
    kinds, by_name = thread_split(web, before, after, load.seconds)
    workers = sum(1 for name, _ in after.values() if THREAD_KINDS[0][1].search(name))
    web_share = load.per_process.get(web, 0.0)
    return SimpleNamespace(load=load, kinds=kinds, by_name=by_name, meters=meters, libraries=libraries, events=events, workers=workers,
                           brightness=brightness, mappings=mappings,
                           tracks=tracks, max_height=tier.get("maxCaptureHeight"), web_share=web_share,
                           self_view=None if unseen is None else (web_share - unseen.per_process.get(web, 0.0),
                                                                  load.cpu_percent - unseen.cpu_percent))


def run_floor(options, tracks, max_height):
    xvfb = Xvfb()
    try:
        with tempfile.TemporaryDirectory(prefix="ovaro-encoders-floor-") as out:
            description = floor_pipeline(tracks, xvfb.display, screen_size(xvfb.display), max_height, out)
            process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "encoders_floor.py"), description],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                started = process.stdout.readline().strip()
                if started != "playing":
                    raise RuntimeError(f"the floor's pipelines did not start: {process.communicate(timeout=30)[1][-600:]}")
                time.sleep(options.floor_settle)
                load = TreeLoad(process.pid, options.seconds)
                if process.poll() is not None:
                    raise RuntimeError(f"the floor's pipelines ended: {process.communicate()[1][-600:]}")
            finally:
                end_process(process, grace=30)
            sizes = {name: os.path.getsize(os.path.join(out, name)) for name in os.listdir(out)}
    finally:
        xvfb.stop()
    log("exam floor: the floor's files (kbit/s over its run) "
        + ", ".join(f"{name} {size * 8 / 1000 / (options.seconds + options.floor_settle):.0f}" for name, size in sizes.items()))
    return load


def median(values):
    return statistics.median(values) if values else float("nan")


def measure(options):
    exams, floors = [], []
    tracks, max_height = {}, None
    for number in range(options.rounds):
        log(f"exam floor: round {number + 1} of {options.rounds}: the exam")
        exam = run_exam(options)
        exam.load.report("exam")
        exams.append(exam)
        tracks, max_height = exam.tracks or tracks, exam.max_height
        log(f"exam floor: round {number + 1} of {options.rounds}: the encoders alone")
        floor = run_floor(options, tracks, max_height)
        floor.report("floor")
        floors.append(floor)
    exam_cpu = median([e.load.cpu_percent for e in exams])
    exam_pss = median([e.load.pss_mb for e in exams])
    floor_cpu = median([f.cpu_percent for f in floors])
    floor_pss = median([f.pss_mb for f in floors])
    # PSS shares each library among the programs mapping it, so it moves with whatever else runs on the
    # machine; the private memory is the exam's alone.
    exam_private = median([e.load.private_mb for e in exams])
    floor_private = median([f.private_mb for f in floors])
    web_cpu = median([e.web_share for e in exams])
    print_split(exams)
    log(f"exam floor: exam {exam_cpu:.1f} % of one core, PSS {exam_pss:.0f} MB; encoders alone {floor_cpu:.1f} %, "
        f"PSS {floor_pss:.0f} MB; ratio CPU {exam_cpu / floor_cpu:.2f}, PSS {exam_pss / floor_pss:.2f} "
        f"(goal: CPU <= {GOALS['ratio']}x the floor and <= {GOALS['cpu_percent']:.0f} %, PSS <= {GOALS['pss_mb']:.0f} MB); "
        f"private memory: exam {exam_private:.0f} MB, encoders alone {floor_private:.0f} MB")
    split = {f"web_{key}": median([e.kinds.get(kind, 0.0) for e in exams]) for key, kind in SPLIT_KEYS}
    profiled = [e for e in exams if e.libraries]
    split.update({f"web_lib_{key}": median([library_groups(e)[key] for e in profiled]) for key, _ in LIBRARY_GROUPS}
                 if profiled else {})
    drawn = [e.self_view for e in exams if e.self_view is not None]
    if drawn:
        split["web_self_view"] = median([web for web, _ in drawn])
        split["self_view"] = median([program for _, program in drawn])
        log("exam floor: what drawing the visible camera preview costs (the window with the preview shown minus "
            "one without it), % of one core, web process / all processes: "
            + " ".join(f"{web:.2f} / {program:.2f}" for web, program in drawn))
    return [
        result("exam_floor/encoders_alone", median([f.seconds for f in floors]) * 1000, "ms",
               cpu_percent=floor_cpu, pss_mb=floor_pss, private_mb=floor_private),
        result("exam_floor/proctored_exam", median([e.load.seconds for e in exams]) * 1000, "ms",
               cpu_percent=exam_cpu, pss_mb=exam_pss, private_mb=exam_private, web_cpu_percent=web_cpu,
               cpu_ratio=exam_cpu / floor_cpu, pss_ratio=exam_pss / floor_pss, **split),
    ]


SPLIT_KEYS = (("media", "media (capture, encoding, recorder)"), ("face_worker", "face detection worker"),
              ("painting", "painting"), ("main", "main thread (script, layout, paint records)"),
              ("engine", "script engine (compiler, garbage collector)"), ("other", "other threads"))


# What the library of a perf sample says the web process was doing.
LIBRARY_GROUPS = (
    ("encoders", re.compile(r"openh264|aacenc|x264|vpx|opus")),
    ("gstreamer", re.compile(r"libgst|liborc")),
    ("script", re.compile(r"javascriptcore|JIT|perf-\d+\.map|\[unknown\]")),
    ("webkit", re.compile(r"webkit2gtk|libskia|libcairo|libpixman|libepoxy|libGL|libgbm|libharfbuzz|libfreetype")),
    ("kernel", re.compile(r"\[kernel")),
    ("c_library", re.compile(r"libc\.so|libm\.so|libstdc|ld-linux")),
)


def library_groups(exam):
    """{group: % of one core} of the web process by the library of its samples; the rest as "other"."""
    groups = collections.Counter({key: 0.0 for key, _ in LIBRARY_GROUPS})
    groups["other"] = 0.0
    for (_, library), share in exam.libraries.items():
        key = next((key for key, pattern in LIBRARY_GROUPS if pattern.search(library)), "other")
        groups[key] += share / 100 * exam.web_share
    return groups


def print_split(exams):
    """The web process's share by thread kind, the busiest threads, the page's meters and perf's split."""
    log("exam floor: the web process, % of one core by kind of thread (each exam run):")
    for _, kind in SPLIT_KEYS:
        log(f"  {kind:<45} " + " ".join(f"{e.kinds.get(kind, 0.0):6.2f}" for e in exams))
    last = exams[-1]
    log("exam floor: the web process's busiest threads in the last run (% of one core): " + ", ".join(
        f"{name} {share:.2f}" for name, share in last.by_name.most_common(30) if share >= 0.05))
    for number, exam in enumerate(exams, 1):
        log(f"exam floor: PSS by process and its largest mappings after run {number}'s window, MB (private):")
        for line in exam.mappings:
            log(f"  {line}")
    for exam in exams:
        if not exam.meters:
            log("exam floor: the page's meters were lost (the page was reloaded)")
            continue
        seconds = exam.meters["seconds"]
        meters = exam.meters["meters"]
        share = lambda entry: entry["ms"] / 1000 / seconds * 100  # noqa: E731
        parts = [f"{name} {share(entry):.3f} % ({entry['calls'] / seconds:.2f}/s)" for name, entry in meters.items()]
        parts.append(f"activity events stored {exam.events / exam.load.seconds:.2f}/s (the logger's script runs per event)")
        if not meters.get("detector_post", {}).get("calls"):
            parts.append(f"NO picture went to the face detector in the window ({exam.workers} worker threads): "
                         f"the exam ran without face checks (the camera picture's mean brightness "
                         f"{exam.brightness if exam.brightness is None else round(exam.brightness, 1)})")
        log("exam floor: inside the page's main thread, % of one core: " + "; ".join(parts))
    for exam in exams:
        if exam.libraries:
            log("exam floor: the web process by the library of perf's samples, % of one core: " + ", ".join(
                f"{key} {share:.2f}" for key, share in library_groups(exam).items()))
            log("exam floor: perf samples of the web process by thread kind and library (% of its samples): "
                + ", ".join(f"{kind} / {library} {share:.1f}" for (kind, library), share in exam.libraries.most_common(20)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ("--app", "--service", "--auth-base"):
        parser.add_argument(name, required=True)
    parser.add_argument("--rounds", type=int, default=2, help="exam and floor runs, each")
    parser.add_argument("--settle", type=float, default=20.0, help="seconds in the exam before its window")
    parser.add_argument("--floor-settle", type=float, default=5.0, help="seconds of the floor before its window")
    parser.add_argument("--seconds", type=float, default=60.0, help="each measured window")
    parser.add_argument("--profile-seconds", type=float, default=20.0,
                        help="perf samples of the program after each exam window (0: none)")
    parser.add_argument("--self-view-seconds", type=float, default=30.0,
                        help="a last window with the camera preview taken off the screen (0: none)")
    return bench_program.run(parser, bench_program.in_the_window(measure), "exam_floor/proctored_exam")


if __name__ == "__main__":
    sys.exit(main())
