#!/usr/bin/env python3
"""The face detector in the real window: the time of one detection on the 192 x 192 grey image that
device profiling measures, through the page's face worker, with the backend the web view gave it. The
worker loads the model, runs twice to warm up, then the measured rounds; prints the median.

    face_bench.py --app TEST_APP --service DEVSERVICE --auth-base URL --pages FRONTEND_DIST [--rounds N]

Everything it measures it starts itself (a private Xvfb, home, local service and window) and stops only
that. The local service needs the port the program was built to call: when another program holds it, the
service cannot start; wait and run again.
"""
import argparse
import json
import statistics
import sys

from window_session import app_window  # puts the window tests' folder on the path
from harness import wait_for  # noqa: E402
from face_worker_test import TALK, worker_path  # noqa: E402

ORIGIN = "ovaro://localhost"
WARM_UP = 2


def main():
    parser = argparse.ArgumentParser()
    for name in ("--app", "--service", "--auth-base", "--pages"):
        parser.add_argument(name, required=True)
    parser.add_argument("--rounds", type=int, default=15)
    options, _ = parser.parse_known_args()
    with app_window(options.app, options.service, options.auth_base) as driver:
        wait_for(lambda: driver.execute("return location.pathname") == "/login", timeout=60, what="the sign-in page")
        requests = [{"id": 1, "type": "load", "modelUrl": ORIGIN + "/face-model/model.json", "maxFaces": 1}]
        requests += [{"id": 2 + n, "type": "benchmark", "imageData": 192} for n in range(WARM_UP + options.rounds)]
        answer = driver.execute_async(TALK, ORIGIN + worker_path(options.pages), requests)
    if "error" in answer:
        raise SystemExit(f"face_bench: {answer['error']}")
    loaded, *runs = answer["replies"]
    if not loaded.get("ok"):
        raise SystemExit(f"face_bench: the model did not load: {loaded.get('error')}")
    measured = [run["timeMs"] for run in runs[WARM_UP:]]
    result = {"benchmark": "face_detection_192_grey", "unit": "ms", "backend": loaded["backend"],
              "warm_up_ms": [round(run["timeMs"], 1) for run in runs[:WARM_UP]],
              "median_ms": round(statistics.median(measured), 1), "min_ms": round(min(measured), 1),
              "max_ms": round(max(measured), 1), "rounds": len(measured), "failed": measured.count(-1)}
    print(json.dumps(result))
    return 0 if result["failed"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
