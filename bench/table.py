#!/usr/bin/env python3
"""The light-during-the-exam table: each measure beside its floor from the same run of the benchmarks,
their ratio and the goal, as a Markdown table. Reads the JSON reports that scripts/bench writes (one per
benchmark program) and takes each figure as the median of its repetitions.

    table.py RESULTS_DIR

A figure whose benchmark did not run (filtered out, or it failed) is shown as "not measured".
"""
import json
import math
import os
import sys
from dataclasses import dataclass
from typing import Callable, Optional


@dataclass
class Figure:
    """One figure of a benchmark's median: its run name (up to the first "/" of its arguments) and a
    counter, or its real time."""
    benchmark: str
    counter: str = "real_time"
    scale: float = 1.0  # into the unit the table shows
    unit: str = ""

    def value(self, medians):
        for run_name, row in medians.items():
            if run_name == self.benchmark or run_name.startswith(self.benchmark + "/"):
                found = row.get(self.counter)
                if isinstance(found, (int, float)):
                    return found * self.scale
        return None

    def text(self, medians):
        found = self.value(medians)
        return "not measured" if found is None else f"{figure_text(found)} {self.unit}".rstrip()


def figure_text(value):
    if value >= 100:
        return f"{value:.0f}"
    if value >= 10:
        return f"{value:.1f}"
    return f"{value:.2f}"


@dataclass
class Row:
    measure: str
    floor_name: str
    floor: Figure
    now: Figure
    goal: str
    # Whether the goal is met, from (floor, now, medians); None when it cannot be told.
    met: Callable[[float, float, dict], Optional[bool]]
    more: tuple = ()  # further figures shown beside `now`, (label, Figure)
    # The benchmark's own ratio, where it pairs the two in turn: the median of the pairs' ratios, steadier
    # on a busy machine than the ratio of the two medians.
    ratio: Optional[Figure] = None


def within_ratio(limit):
    return lambda floor, now, _: now / floor <= limit if floor else None


EXAM = "exam_floor/proctored_exam"
ROWS = (
    Row("the proctored exam, all processes, camera + microphone + screen + face checks (test build, synthetic devices)",
        "encoders alone", Figure("exam_floor/encoders_alone", "cpu_percent", unit="% of one core"),
        Figure(EXAM, "cpu_percent", unit="% of one core"),
        "≤ 1.3× the encoders' floor and ≤ 15 % of a core; PSS ≤ 250 MiB",
        lambda floor, now, medians: (now <= 1.3 * floor and now <= 15.0
                                     and (Figure(EXAM, "pss_mb").value(medians) or math.inf) <= 250.0),
        (("web process", Figure(EXAM, "web_cpu_percent", unit="%")), ("PSS", Figure(EXAM, "pss_mb", unit="MiB")),
         ("floor's PSS", Figure("exam_floor/encoders_alone", "pss_mb", unit="MiB")))),
    Row("start-up to the first content on screen", "bare web-view window",
        Figure("pages/start_bare_window", unit="ms"), Figure("pages/start_signed_out", unit="ms"), "≤ 1.1×",
        within_ratio(1.1), (("signed in", Figure("pages/start_signed_in", unit="ms")),)),
    Row("memory of the idle tree, each page counted once (signed out)", "bare web-view window, the program's renderer",
        Figure("idle_floor/bare_window_shm", "pss_mb", unit="MiB"),
        Figure("idle_floor/program_signed_out", "pss_mb", unit="MiB"), "≤ 1.1×", within_ratio(1.1),
        (("on the dashboard", Figure("pages/idle_on_dashboard", "pss_mb", unit="MiB")),
         ("bare window as it is", Figure("idle_floor/bare_window", "pss_mb", unit="MiB")))),
    Row("idle wake-ups, all threads (signed out)", "bare web-view window",
        Figure("idle_floor/bare_window", "wakeups_per_s", unit="/s"),
        Figure("idle_floor/program_signed_out", "wakeups_per_s", unit="/s"), "≤ 1.2×", within_ratio(1.2),
        (("whole tree", Figure("idle_floor/program_signed_out", "tree_wakeups_per_s", unit="/s")),
         ("bare window's tree", Figure("idle_floor/bare_window", "tree_wakeups_per_s", unit="/s")))),
    Row("screen recording 2 fps 1440×900 → 1152×720", "ffmpeg x11grab + libx264 ultrafast",
        Figure("BM_RecordingBesideFfmpegFloor", "floor_cpu_share_percent", unit="%"),
        Figure("BM_RecordingBesideFfmpegFloor", "cpu_share_percent", unit="%"), "≤ 0.5×",
        lambda floor, now, medians: Figure("BM_RecordingBesideFfmpegFloor", "ratio").value(medians) <= 0.5,
        ratio=Figure("BM_RecordingBesideFfmpegFloor", "ratio")),
    Row("screen recording on Wayland 2 fps 1440×900 → 1152×720 (portal, PipeWire)", "the X11 recording",
        Figure("BM_RecordingOnWaylandBesideX11", "floor_cpu_share_percent", unit="%"),
        Figure("BM_RecordingOnWaylandBesideX11", "cpu_share_percent", unit="%"), "≤ X11 + 20 points",
        lambda floor, now, medians: Figure("BM_RecordingOnWaylandBesideX11", "points_over_floor").value(medians) <= 20.0,
        (("points over X11", Figure("BM_RecordingOnWaylandBesideX11", "points_over_floor")),)),
    Row("submission commit (200 answers, 1,000 events, 100 snapshots)", "one durable sync",
        Figure("BM_FloorOneDurableSync", "p50_us", 1e-3, "ms"), Figure("BM_SubmitTransaction", unit="ms"), "≤ 8 ms",
        lambda floor, now, _: now <= 8.0),
    Row("answer read (200) through the dispatcher", "walk of the encrypted file",
        Figure("BM_FloorWalkAnswers200", "p50_us", unit="µs"), Figure("BM_GetAnswersForAttempt200", "p50_us", unit="µs"),
        "≤ 3×", within_ratio(3.0)),
    Row("answer save through the dispatcher", "upsert on the encrypted file",
        Figure("BM_AnswerUpsertEncryptedVsPlain", "encrypted_p50_us", unit="µs"),
        Figure("BM_SaveAnswerCommand", "p50_us", unit="µs"), "≤ 1.3×", within_ratio(1.3)),
)


def medians_of(folder):
    """{run name: the median row} of every report in the folder."""
    medians = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".json"):
            continue
        with open(os.path.join(folder, name)) as f:
            text = f.read()
        if not text.strip():
            continue  # a program none of whose benchmarks matched the filter
        try:
            report = json.loads(text)
        except json.JSONDecodeError:
            print(f"table: {name} is not a benchmark report", file=sys.stderr)
            continue
        for row in report.get("benchmarks", []):
            if row.get("run_type") == "aggregate" and row.get("aggregate_name") == "median" and not row.get("error_occurred"):
                medians[row["run_name"]] = row
    return medians


def table(medians):
    lines = ["| measure | floor / peer | now | ratio | goal | met |", "|---|---|---|---|---|---|"]
    for row in ROWS:
        floor, now = row.floor.value(medians), row.now.value(medians)
        now_text = row.now.text(medians)
        more = [f"{label} {figure.text(medians)}" for label, figure in row.more if figure.value(medians) is not None]
        if more:
            now_text += " (" + ", ".join(more) + ")"
        paired = row.ratio.value(medians) if row.ratio else None
        ratio = f"{paired:.2f}" if paired is not None else f"{now / floor:.2f}" if floor and now is not None else "—"
        verdict = row.met(floor, now, medians) if floor is not None and now is not None else None
        met = "—" if verdict is None else ("yes" if verdict else "no")
        lines.append(f"| {row.measure} | {row.floor_name} {row.floor.text(medians)} | {now_text} | {ratio} | "
                     f"{row.goal} | {met} |")
    return "\n".join(lines)


def main():
    if len(sys.argv) != 2 or not os.path.isdir(sys.argv[1]):
        print(__doc__, file=sys.stderr)
        return 2
    print(table(medians_of(sys.argv[1])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
