#!/usr/bin/env python3
"""The program idle and signed out beside its floor, a bare GTK + WebKitGTK window showing a tiny page
from a custom scheme (as it is, and with the shared-memory renderer that the program picks without a GPU
render node: the floor of the program's memory), started in turn in one private Xvfb, each with a fresh
private home:

- memory of the idle tree: the PSS of the process and all its descendants (the web and network
  processes), each shared page counted once across them, at the peak of the 5 s samples;
- wake-ups: the voluntary context switches of all the threads of the process itself (each one a sleep
  that ended) per second, and the same over its whole tree;
- CPU share of one core of the tree.

The program runs twice signed out: under the desktop's default cursor settings, and under a desktop that
turns the caret's blink off (WebKit's own steady caret redraws the page at every frame; the window keeps it
still). Given the test build and the local service, it runs a third time signed in, idle on the dashboard
with nothing to send (the caret's blink off too): the demo student signs in through the test build's window
first, and the program as shipped then starts signed in on the same home, the service answering it. Its window
begins once the start's pass over the course data is over (the service has answered it and heard nothing for
a few seconds) and the settling time has passed: a pass is work, not idleness.

    idle_floor_bench.py --app PROGRAM --bare BARE [--test-app TEST_PROGRAM --service DEVSERVICE --auth-base URL]
                        [--rounds N] [--settle S] [--seconds S]

Speaks enough of a benchmark program's flags for scripts/bench (--benchmark_format=json). Everything it
measures it starts itself and stops only that.
"""
import argparse
import json
import os
import statistics
import sys
import time
import types
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gui"))
import bench_program  # noqa: E402
from harness import App, Home, LocalService, Xvfb, wait_for  # noqa: E402
from pages_bench import TreeLoad, ensure_port_free, log, process_tree, result, sign_in  # noqa: E402

BLINK_OFF = "gtk-cursor-blink=false\n"
# The start's pass over the course data begins with this read; the pass is over once the service has heard
# nothing from the program for QUIET_MS.
PASS_BEGINS = "/api/assessments/student-content"
QUIET_MS = 5000


def voluntary_switches(pids):
    """{(pid, tid): voluntary context switches} of every thread of the given processes."""
    found = {}
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/status") as f:
                    for line in f:
                        if line.startswith("voluntary_ctxt_switches:"):
                            found[pid, int(tid)] = int(line.split()[1])
            except OSError:
                continue
    return found


def woke(before, after):
    """Wake-ups between two counts; threads that ended inside the window take theirs with them."""
    return sum(count - before.get(key, 0) for key, count in after.items())


def service_requests(base, method="GET"):
    """The local service's log of the requests it answered (emptied with method DELETE)."""
    with urllib.request.urlopen(urllib.request.Request(base + "/__admin/requests", method=method), timeout=10) as reply:
        return json.load(reply)


def start_pass_over(base):
    """Whether the service has answered the start's pass and heard nothing since for QUIET_MS."""
    requests = service_requests(base)
    if not any(r["path"] == PASS_BEGINS for r in requests):
        return False
    return time.time() * 1000 - max(r["time_ms"] for r in requests) >= QUIET_MS


def idle(binary, xvfb, options, env, gtk_settings, prepare=None, ready=None):
    """One idle run of `binary` in a fresh home whose desktop has the given GTK settings ("key=value"
    lines), made ready by `prepare(home)` first when given, its window waiting for `ready()` when given: its
    load and wake-ups per second (process, tree)."""
    home = Home(xvfb.display)
    home.env.update(env)
    if gtk_settings:
        os.makedirs(os.path.join(home.dirs["config"], "gtk-3.0"))
        with open(os.path.join(home.dirs["config"], "gtk-3.0", "settings.ini"), "w") as f:
            f.write("[Settings]\n" + gtk_settings)
    app = None
    try:
        if prepare:
            prepare(home)
        app = App(binary, home)
        wait_for(lambda: len(process_tree(app.process.pid)) >= 3 or not app.alive(), timeout=60,
                 what=f"the web processes of {os.path.basename(binary)}")
        if not app.alive():
            raise RuntimeError(f"{binary} ended: {app.errors()[-600:]}")
        if ready:
            wait_for(lambda: ready() or not app.alive(), timeout=120, what=f"the start's work of {os.path.basename(binary)}")
        time.sleep(options.settle)
        root = app.process.pid
        tree = process_tree(root)
        own_before, tree_before = voluntary_switches([root]), voluntary_switches(tree)
        load = TreeLoad(root, options.seconds)
        own_after, tree_after = voluntary_switches([root]), voluntary_switches(process_tree(root))
        if not app.alive():
            raise RuntimeError(f"{binary} ended while idle: {app.errors()[-600:]}")
    finally:
        if app:
            app.stop()
        home.remove()
    return load, woke(own_before, own_after) / load.seconds, woke(tree_before, tree_after) / load.seconds


def measure(options):
    xvfb = Xvfb()
    # The bare window as it is, and with the shared-memory renderer that the program picks itself on a
    # machine without a GPU render node: the second is the like-for-like floor of the program's memory.
    started = [("bare", options.bare, {}, "", None, None),
               ("bare_shm", options.bare, {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}, "", None, None),
               ("program", options.app, {}, "", None, None), ("program_blink_off", options.app, {}, BLINK_OFF, None, None)]
    signed_in = options.test_app and options.service and options.auth_base
    service = service_home = None
    try:
        if signed_in:
            # The service the program was built to call, on its port; each signed-in round signs in afresh.
            port = urllib.parse.urlsplit(options.auth_base).port
            ensure_port_free(port)
            service_home = Home(xvfb.display)
            service = LocalService(options.service, service_home, port)
            test_build = types.SimpleNamespace(app=options.test_app)
            admin = f"http://127.0.0.1:{port}"

            def signed_in_home(home):
                sign_in(test_build, home)
                service_requests(admin, "DELETE")  # the sign-in's own pass is not the start's

            started.append(("program_signed_in", options.app, {}, BLINK_OFF, signed_in_home,
                            lambda: start_pass_over(admin)))
        runs = {name: [] for name, *_ in started}
        for number in range(options.rounds):
            for name, binary, env, gtk_settings, prepare, ready in started:
                load, own, tree = idle(binary, xvfb, options, env, gtk_settings, prepare, ready)
                load.report(f"idle {name} (round {number + 1})")
                log(f"idle {name} (round {number + 1}): wake-ups {own:.2f}/s in the process, {tree:.2f}/s in its tree")
                runs[name].append((load.pss_mb, own, tree, load.cpu_percent))
    finally:
        if service:
            service.stop()
        if service_home:
            service_home.remove()
        xvfb.stop()
    medians = {name: [statistics.median(column) for column in zip(*values)] for name, values in runs.items()}
    bare, shm, program, blink_off = (medians[name] for name in ("bare", "bare_shm", "program", "program_blink_off"))
    seconds = options.seconds * 1000
    rows = []
    if "program_signed_in" in medians:
        on = medians["program_signed_in"]
        rows.append(result("idle_floor/program_signed_in_blink_off", seconds, "ms", pss_mb=on[0], wakeups_per_s=on[1],
                           tree_wakeups_per_s=on[2], cpu_percent=on[3],
                           wakeups_ratio=on[1] / bare[1] if bare[1] else float("inf"),
                           tree_wakeups_ratio=on[2] / bare[2] if bare[2] else float("inf")))
    return rows + [
        result("idle_floor/bare_window", seconds, "ms", pss_mb=bare[0], wakeups_per_s=bare[1],
               tree_wakeups_per_s=bare[2], cpu_percent=bare[3]),
        result("idle_floor/bare_window_shm", seconds, "ms", pss_mb=shm[0], wakeups_per_s=shm[1],
               tree_wakeups_per_s=shm[2], cpu_percent=shm[3]),
        result("idle_floor/program_signed_out", seconds, "ms", pss_mb=program[0], wakeups_per_s=program[1],
               tree_wakeups_per_s=program[2], cpu_percent=program[3], pss_ratio=program[0] / shm[0],
               wakeups_ratio=program[1] / bare[1] if bare[1] else float("inf")),
        result("idle_floor/program_signed_out_blink_off", seconds, "ms", pss_mb=blink_off[0], wakeups_per_s=blink_off[1],
               tree_wakeups_per_s=blink_off[2], cpu_percent=blink_off[3],
               tree_wakeups_ratio=blink_off[2] / bare[2] if bare[2] else float("inf")),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True, help="the program as shipped")
    parser.add_argument("--bare", required=True, help="the bare GTK + WebKitGTK window")
    parser.add_argument("--test-app", help="the test build of the program, which signs the student in")
    parser.add_argument("--service", help="the local service, which answers the signed-in program")
    parser.add_argument("--auth-base", help="the authentication base the program was built with")
    parser.add_argument("--rounds", type=int, default=3, help="idle runs of each, in turn")
    parser.add_argument("--settle", type=float, default=15.0, help="seconds after start before the window")
    parser.add_argument("--seconds", type=float, default=30.0, help="the measured window")
    return bench_program.run(parser, measure, "idle_floor/program_signed_out")


if __name__ == "__main__":
    sys.exit(main())
