"""A benchmark script as scripts/bench runs a benchmark program: the flags it gives every program, and
the rows printed as such a program prints them, with a failure reported as a row rather than a crash."""
import os
import sys
import urllib.parse
from types import SimpleNamespace

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
import pages_test  # noqa: E402
from pages_bench import ensure_port_free, failed, report  # noqa: E402


def run(parser, measure, name):
    """Parses the options (scripts/bench's other benchmark flags do not apply), runs `measure(options)`
    and prints its rows; answers the exit status."""
    parser.add_argument("--benchmark_format", default="console")
    options, _ = parser.parse_known_args()
    try:
        rows = measure(options)
    except (RuntimeError, AssertionError) as e:
        rows = [failed(name, e)]
    report(rows, options.benchmark_format)
    return 1 if any(row.get("error_occurred") for row in rows) else 0


def in_the_window(measure):
    """`measure` for a benchmark driving the window tests' steps: the steps get the program, the local
    service and its address from the options, and the service's port must be free."""
    def measured(options):
        pages_test.OPTIONS = SimpleNamespace(app=options.app, service=options.service, auth_base=options.auth_base,
                                             axe=None, artefacts=None)
        ensure_port_free(urllib.parse.urlsplit(options.auth_base).port)
        return measure(options)
    return measured
