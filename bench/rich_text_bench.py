#!/usr/bin/env python3
"""One assessment description with 40 upload-area images of 16 MiB less 4 KiB, opened in the real window:
the program's memory at its peak and how long the window takes to answer meanwhile.

    rich_text_bench.py --app TEST_APP --service DEVSERVICE --auth-base URL [--seconds S] [--decode-huge N]
                       [--data-huge N]

Budget: the program (the core's process) below 300 MB of resident memory and its web process below 600 MB
of proportional memory (PSS), both at their peak, and every WebDriver round trip within a second. From the
moment the page is asked for, the program's processes are sampled every quarter second (RSS of the core,
PSS of each child) while a script round trip is timed back to back, for `seconds`; the figures are the peaks
of that one run. It also counts the images drawn and those put as their text when the window ends.
--figures 0 measures the same page without images: the machine's own floor for the round trips.
--decode-huge N puts N small images in the description in their place, PNGs of about 250 KB that state
16000 x 16000 pixels (a gigabyte each in the web view, were it to decode them), under the same budget.
--data-huge N writes N such images into the description itself as data: addresses, under the same budget.
Everything it measures it starts itself and stops only that; the local service needs the port the program
was built to call.
"""
import argparse
import os
import re
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
import bench_program  # noqa: E402
import large_images  # noqa: E402
from exam_window_bench import program_pid  # noqa: E402
from grades_bench import sign_in, wait_text  # noqa: E402
from pages_bench import log, names, process_tree, pss_kib, result, stop_driver  # noqa: E402
from window_session import app_window  # noqa: E402

ORIGIN = "ovaro://localhost"
ASSESSMENT = "asm_bio101_midterm"
FIGURES = 40
HUGE_SIDE = 16000
CORE_RSS_BUDGET_MB = 300
WEB_PSS_BUDGET_MB = 600
ROUND_TRIP_BUDGET_S = 1.0
SHOWN = ("return [[...document.querySelectorAll('.rich-text img')]"
         ".filter(i => i.complete && i.naturalWidth > 0).length,"
         " document.querySelectorAll('.rich-text .image-text').length]")


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            match = re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.MULTILINE)
    except OSError:
        return 0
    return int(match.group(1)) if match else 0


class Peaks:
    """The core's RSS and each child's PSS, sampled on a thread of its own until stopped."""

    def __init__(self, core):
        self.core = core
        self.core_rss_kib = 0
        self.child_pss_kib = {}
        self.samples = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            self.core_rss_kib = max(self.core_rss_kib, rss_kib(self.core))
            for pid in process_tree(self.core)[1:]:
                self.child_pss_kib[pid] = max(self.child_pss_kib.get(pid, 0), pss_kib(pid))
            self.samples += 1
            self._stop.wait(0.25)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self


def measure(options):
    port = urllib.parse.urlsplit(options.auth_base).port
    # A signed-in program stays in the tray when its window goes: it is ended with its session.
    with app_window(options.app, options.service, options.auth_base, stop_driver) as driver:
        if options.data_huge:
            large_images.describe_with_data_images(
                port, ASSESSMENT, [large_images.png_decoding_to(HUGE_SIDE, shade) for shade in range(options.data_huge)])
        elif options.decode_huge:
            large_images.describe_with_images(port, ASSESSMENT, options.auth_base, options.decode_huge,
                                              image=lambda _: large_images.png_decoding_to(HUGE_SIDE))
        else:
            large_images.describe_with_images(port, ASSESSMENT, options.auth_base, options.figures)
        sign_in(driver)
        driver.go(ORIGIN + "/assessments")
        wait_text(driver, "Biology Midterm Examination")
        core = program_pid(driver)
        at_rest = {"core_rss_mb": rss_kib(core) / 1024,
                   **{f"{name}[{pid}]": pss_kib(pid) / 1024 for pid, name in zip(process_tree(core)[1:], names(process_tree(core)[1:]))}}
        log(f"rich text: before the page, MB: {at_rest}")

        peaks = Peaks(core)
        started = time.monotonic()
        driver.go(ORIGIN + f"/assessments/view?id={ASSESSMENT}")
        opened = time.monotonic() - started
        round_trips = []  # (seconds since the page was asked for, the round trip's seconds)
        while time.monotonic() - started < options.seconds:
            before = time.monotonic()
            driver.execute("return 1")
            round_trips.append((before - started, time.monotonic() - before))
        shown, as_text = driver.execute(SHOWN)
        peaks.stop()

    tree = list(peaks.child_pss_kib)
    labels = dict(zip(tree, names(tree)))
    web = [pid for pid in tree if "WebProcess" in labels.get(pid, "") or "WebKitWebProces" in labels.get(pid, "")]
    web_pss_mb = max((peaks.child_pss_kib[pid] for pid in web), default=0) / 1024
    core_rss_mb = peaks.core_rss_kib / 1024
    worst = max((took for _, took in round_trips), default=float("inf"))
    slowest = sorted(round_trips, key=lambda trip: -trip[1])[:5]
    log("rich text: peak PSS of the children (MB): "
        + ", ".join(f"{labels.get(pid, 'gone')}[{pid}] {kib / 1024:.0f}" for pid, kib in peaks.child_pss_kib.items()))
    log("rich text: the slowest round trips (at s: took s): "
        + ", ".join(f"{at:.1f}: {took:.3f}" for at, took in slowest))
    log(f"rich text: the page opened in {opened:.2f} s; {len(round_trips)} round trips, the slowest {worst:.3f} s; "
        f"{shown} images drawn, {as_text} put as their text; {peaks.samples} samples")
    log(f"rich text: core RSS at the peak {core_rss_mb:.0f} MB (budget {CORE_RSS_BUDGET_MB}), web process PSS at the "
        f"peak {web_pss_mb:.0f} MB (budget {WEB_PSS_BUDGET_MB}), slowest round trip {worst:.3f} s (budget "
        f"{ROUND_TRIP_BUDGET_S:.0f} s): "
        + ("within" if core_rss_mb < CORE_RSS_BUDGET_MB and web_pss_mb < WEB_PSS_BUDGET_MB
           and worst < ROUND_TRIP_BUDGET_S and opened < ROUND_TRIP_BUDGET_S else "OVER"))
    return [result(result_name(options), worst * 1000, "ms", core_rss_mb=core_rss_mb,
                   web_pss_mb=web_pss_mb, open_s=opened, round_trips=len(round_trips), images_drawn=shown,
                   images_as_text=as_text)]


def result_name(options):
    if options.data_huge:
        return f"pages/rich_text_{options.data_huge}_data_huge_images"
    if options.decode_huge:
        return f"pages/rich_text_{options.decode_huge}_decode_huge_images"
    return "pages/rich_text_40_large_images"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ("--app", "--service", "--auth-base"):
        parser.add_argument(name, required=True)
    parser.add_argument("--seconds", type=float, default=60.0, help="how long the page is watched")
    parser.add_argument("--figures", type=int, default=FIGURES,
                        help="images in the description (0: the machine's floor of the same run without them)")
    parser.add_argument("--decode-huge", type=int, default=0,
                        help="so many small images that decode huge in the description instead")
    parser.add_argument("--data-huge", type=int, default=0,
                        help="so many small images that decode huge, as data: addresses in the description")
    options, _ = parser.parse_known_args()
    return bench_program.run(parser, bench_program.in_the_window(measure), result_name(options))


if __name__ == "__main__":
    sys.exit(main())
