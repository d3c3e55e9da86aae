#!/usr/bin/env python3
"""The material reader in the real window: from opening the route of a 50-page course PDF to its first
page drawn, timed inside the page (the click on the material's link to the drawn canvas). The first
opening loads the reader's code and its worker; the later ones find them loaded. Budget: 500 ms.

    reader_bench.py --app TEST_APP --service DEVSERVICE --auth-base URL [--rounds N]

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

ORIGIN = "ovaro://localhost"
DEMO = ("student@ovaro.test", "ovaro-demo")
COURSE_MATERIALS = "/courses/view?code=CS102&section=materials"
MATERIAL = "mat_cs102_week1"  # the seeded 50-page document
BUDGET_MS = 500

# Clicks the material's link and answers the milliseconds until the reader's canvas has drawn page 1.
OPEN_AND_TIME = """
const done = arguments[0];
const link = document.querySelector("a[href*='%s']");
const start = performance.now();
const drawn = () => document.querySelector(".reader-page-canvas[data-drawn-page='1']");
const watch = new MutationObserver(() => { if (drawn()) { watch.disconnect(); done(performance.now() - start); } });
watch.observe(document.body, {subtree: true, childList: true, attributes: true, attributeFilter: ["data-drawn-page"]});
link.click();
""" % MATERIAL


def main():
    parser = argparse.ArgumentParser()
    for name in ("--app", "--service", "--auth-base"):
        parser.add_argument(name, required=True)
    parser.add_argument("--rounds", type=int, default=10)
    options, _ = parser.parse_known_args()
    with app_window(options.app, options.service, options.auth_base) as driver:
        text = lambda: driver.execute("return document.body.innerText")
        wait_for(lambda: driver.execute("return location.pathname") == "/login", timeout=60, what="the sign-in page")
        driver.type("input[name=email]", DEMO[0])
        driver.type("input[name=password]", DEMO[1])
        driver.click("button[type=submit]")
        wait_for(lambda: "Welcome" in text(), timeout=60, what="the dashboard")
        samples = []
        for _ in range(options.rounds + 1):
            driver.go(ORIGIN + COURSE_MATERIALS) if not samples else driver.click(".page-header a[href$='section=materials']")
            wait_for(lambda: "Variables and Types" in text(), timeout=60, interval=0.2, what="the course's materials")
            samples.append(driver.execute_async(OPEN_AND_TIME))
            wait_for(lambda: "page 1 of 50" in text(), timeout=60, interval=0.2, what="the first page's text")
        first, later = samples[0], samples[1:]
        result = {"benchmark": "reader_first_page_50_pages", "unit": "ms", "budget_ms": BUDGET_MS,
                  "first_open_ms": round(first, 1), "median_ms": round(statistics.median(later), 1),
                  "max_ms": round(max(later), 1), "rounds": len(later)}
        print(json.dumps(result))
        return 0 if first <= BUDGET_MS and statistics.median(later) <= BUDGET_MS else 1


if __name__ == "__main__":
    sys.exit(main())
