#!/usr/bin/env python3
"""The grades page with 500 grades in the real window, and which routes load the heavy parts.

    grades_bench.py --app TEST_APP --service DEVSERVICE --auth-base URL [--rounds N] [--benchmark_format json]

pages/grades_500_render: the table of 500 grades drawn, from the address leaving a filter that matches
none (the data already in the page) to its first screen of rows painted. Budget: 100 ms. The table draws
the first screen at once and every row once that screen is painted: the time to the whole table painted
is the figure whole_table_median_ms, and one_word_change_ms the same measure of a one-word change (the
machine's floor for a painted change). The page's own timeline of the first screen: rows_in_page_median_ms
(the script's work, filter and render) and laid_out_median_ms (with the layout); the rest to the first
screen is the frame's paint. load_average is the machine's one-minute load when the rounds ended.
pages/grades_500_open: the same from the click on "Grades" in the navigation, the service read included
(no budget; for comparison).
pages/heavy_parts_by_route: every signed-in route opened once: the PDF renderer and the formula fonts are
loaded only by the routes that show a document or a formula. Its figures count the routes that load
either wrongly (both must be 0); the time is the whole round.

Everything it measures it starts itself (a private Xvfb, home, local service and window) and stops only
that. The local service needs the port the program was built to call.
"""
import argparse
import json
import os
import re
import statistics
import sys
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
from harness import wait_for  # noqa: E402
from pages_bench import failed, log, parse_benchmark_flags, report, result  # noqa: E402
from window_session import app_window  # noqa: E402

ORIGIN = "ovaro://localhost"
DEMO = ("student@ovaro.test", "ovaro-demo")
GRADES = 500
RENDER_BUDGET_MS = 100
NO_MATCH = "/grades?q=no-such-assessment"

# Answers [first screen, whole table, rows in the page, laid out]: the milliseconds from the change to the
# frame drawn after the table first shows rows, and after it holds every grade ("drawn": a timer set in the
# frame's callback runs once the frame is rendered); and the page's own timeline of that first screen: when
# its rows were in the document (the script's work: the filter and the render), and when they were laid out
# (layout asked for at that moment, which the frame would otherwise do itself before painting).
TIME_UNTIL_PAINTED = """
const done = arguments[arguments.length - 1];
const want = arguments[0];
const rows = () => document.querySelectorAll("tbody tr").length;
const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0)));
let first = null, inPage = null, laidOut = null;
const watch = new MutationObserver(() => {
  if (first === null && rows() > 0) {
    inPage = performance.now() - t0;
    document.body.getBoundingClientRect();
    laidOut = performance.now() - t0;
    first = painted();
  }
  if (rows() === want) { watch.disconnect(); Promise.all([first, painted()]).then(([f, w]) => done([f, w, inPage, laidOut])); }
});
watch.observe(document.body, {subtree: true, childList: true});
const t0 = performance.now();
%s
"""
# The router follows the address: the filter that matched nothing is dropped.
SHOW_ALL = "history.pushState(null, '', '/grades'); dispatchEvent(new PopStateEvent('popstate'));"
OPEN_FROM_NAVIGATION = "document.querySelector(\".app-nav a[href='/grades']\").click();"

# Routes opened for the heavy-parts check: (route, text once loaded, shows a document, shows a formula).
ROUTES = [
    ("/", "Upcoming assessments", False, False),
    ("/courses", "Programming Fundamentals", False, False),
    ("/courses/view?code=BIO101&section=materials", "Week 1: The Cell", False, False),
    ("/courses/view?code=BIO101&section=submissions", "Cell Structure Quiz", False, False),
    ("/grades", "Weekly exercise", False, False),
    ("/assessments", "Assessments", False, False),
    ("/inbox?tab=announcements&announcement=ann_bio101_midterm", "Will the midterm include week 6?", False, False),
    ("/inbox?tab=messages&thread=thr_demo_bio", "DNA is mostly found in the nucleus", False, False),
    ("/help", "Answers to the questions students ask most", False, False),
    ("/settings/about", "Version and updates", False, False),
    ("/courses/view/material?id=mat_bio101_week1&code=BIO101", "Cells are the basic unit of life", True, False),
    ("/courses/view/submission?id=grd_bio101_quiz1_demo&code=BIO101", "base pairs of DNA", False, True),
]
PDF_LOADED = "return 'pdfjsLib' in globalThis"
MATH_FONTS = "return [...document.fonts].filter(f => f.family.includes('KaTeX')).length"


def admin_post(port, path, body):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    urllib.request.urlopen(request, timeout=10).close()


def seed_grades(port):
    # The seeded student has one grade already.
    for n in range(GRADES - 1):
        admin_post(port, "/__admin/grades", {
            "id": f"grd_bench_{n:03}", "user_id": "usr_student_demo", "assessment_id": "asm_bio101_quiz1",
            "assessment_title": f"Weekly exercise {n + 1}", "assessment_type": "quiz", "course_id": "crs_bio101",
            "course_code": "BIO101" if n % 2 else "CS102", "course_name": "Introduction to Biology",
            "score": n % 11, "total_marks": 10, "percentage": (n % 11) * 10, "letter_grade": "B",
            "is_graded": n % 7 != 0, "graded_at": "now", "submitted_at": "2026-01-05T10:00:00Z"})


def text(driver):
    return driver.execute("return document.body.innerText")


def wait_text(driver, marker):
    wait_for(lambda: marker in text(driver), timeout=60, interval=0.2,
             what=f"{marker!r} on the page (it says {text(driver)[:300]!r})")


def sign_in(driver):
    wait_for(lambda: driver.execute("return location.pathname === '/login' && document.querySelector('input[name=email]') !== null"),
             timeout=60, interval=0.2, what="the sign-in page")
    driver.type("input[name=email]", DEMO[0])
    driver.type("input[name=password]", DEMO[1])
    driver.click("button[type=submit]")
    wait_text(driver, "Welcome")


def timed(driver, rounds, prepare, change, name):
    """Rounds of `change` after `prepare`: the first follows a fresh page load and is left out."""
    firsts, wholes, in_page, laid_out = [], [], [], []
    for _ in range(rounds + 1):
        prepare()
        first, whole, rows_in, layout = driver.execute_async(TIME_UNTIL_PAINTED % change, GRADES)
        firsts.append(first)
        wholes.append(whole)
        in_page.append(rows_in)
        laid_out.append(layout)
    log(f"{name}: first screen {[round(s) for s in firsts]} ms; whole table {[round(s) for s in wholes]} ms")
    log(f"{name}: first rows in the page {[round(s) for s in in_page]} ms; laid out {[round(s) for s in laid_out]} ms")
    timeline = {"rows_in_page_median_ms": statistics.median(in_page[1:]),
                "laid_out_median_ms": statistics.median(laid_out[1:])}
    return firsts[1:], wholes[1:], timeline


# The machine's own floor: a one-word change painted the same way.
BASELINE = """
const done = arguments[0];
const t0 = performance.now();
document.querySelector("h1").textContent = "Grades " + t0;
requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0));
"""


def bench_render(driver, rounds):
    def prepare():
        driver.go(ORIGIN + NO_MATCH)
        wait_text(driver, "No grades match")
    firsts, wholes, timeline = timed(driver, rounds, prepare, SHOW_ALL, "grades render")
    baseline = [driver.execute_async(BASELINE) for _ in range(rounds)]
    log(f"grades render: a one-word change painted {[round(s) for s in baseline]} ms")
    median = statistics.median(firsts)
    return [result("pages/grades_500_render", median, "ms", budget_ms=RENDER_BUDGET_MS, max_ms=max(firsts),
                   whole_table_median_ms=statistics.median(wholes), one_word_change_ms=statistics.median(baseline),
                   within_budget=1 if median <= RENDER_BUDGET_MS else 0, load_average=os.getloadavg()[0], **timeline)]


def bench_open(driver, rounds):
    def prepare():
        driver.go(ORIGIN + "/help")
        wait_text(driver, "Answers to the questions students ask most")
    firsts, wholes, timeline = timed(driver, rounds, prepare, OPEN_FROM_NAVIGATION, "grades open")
    return [result("pages/grades_500_open", statistics.median(firsts), "ms", max_ms=max(firsts),
                   whole_table_median_ms=statistics.median(wholes), **timeline)]


def bench_heavy_parts(driver, _rounds):
    started = time.monotonic()
    wrong_pdf = wrong_math = 0
    for route, marker, document, formula in ROUTES:
        driver.go(ORIGIN + route)
        wait_text(driver, marker)
        if formula:
            wait_for(lambda: driver.execute(MATH_FONTS) > 0, timeout=60, interval=0.2, what=f"the formula fonts on {route}")
        pdf, math = driver.execute(PDF_LOADED), driver.execute(MATH_FONTS) > 0
        log(f"heavy parts: {route}: PDF renderer {'loaded' if pdf else 'not loaded'}, "
            f"formula fonts {'loaded' if math else 'not loaded'}")
        wrong_pdf += pdf != document
        wrong_math += math != formula
    elapsed = (time.monotonic() - started) * 1000
    return [result("pages/heavy_parts_by_route", elapsed, "ms", routes=len(ROUTES), wrong_pdf_routes=wrong_pdf,
                   wrong_math_routes=wrong_math)]


BENCHMARKS = (("pages/grades_500_render", bench_render), ("pages/grades_500_open", bench_open),
              ("pages/heavy_parts_by_route", bench_heavy_parts))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ("--app", "--service", "--auth-base"):
        parser.add_argument(name, required=True)
    parser.add_argument("--rounds", type=int, default=15)
    options = parse_benchmark_flags(parser)
    chosen = [(name, run) for name, run in BENCHMARKS if re.search(options.benchmark_filter, name)]
    rows = []
    if chosen:
        try:
            with app_window(options.app, options.service, options.auth_base) as driver:
                # Seeded before signing in, so the first read of the grades already holds them all.
                seed_grades(urllib.parse.urlsplit(options.auth_base).port)
                sign_in(driver)
                for name, run in chosen:
                    log(f"grades_bench: {name}")
                    try:
                        rows.extend(run(driver, options.rounds))
                    except (RuntimeError, AssertionError) as e:
                        rows.append(failed(name, e))
        except (RuntimeError, AssertionError) as e:
            rows.extend(failed(name, e) for name, _ in chosen)

    report(rows, options.benchmark_format)
    return 1 if any(row.get("error_occurred") for row in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
