#!/usr/bin/env python3
"""How much longer than on an idle 8-core machine the tests' deadlines may wait: the one formula that
scripts/test (as the run starts), tests/wayland_session.sh and the window tests' harness (as each suite
starts) use. Deadlines only keep a broken test from hanging, so a machine with few cores or one busy with
other work gets longer ones:

    factor = max(given, min(MAX_FACTOR, max(cores rule, ceil(load over the last minute / cores))))

The cores rule gives 1 on 8 cores or more, 2 on 4 to 7, 3 below. The cores are those this process may
run on, and the load is the whole machine's (the kernel keeps no load per core), so a run pinned to a few
cores of a machine busy elsewhere errs on the long side; MAX_FACTOR keeps a wild load from turning a hang
into hours. `given` is OVARO_TEST_TIME_FACTOR when set (a run's own choice, or what the run read as it
started): a suite never waits less than the run it belongs to.

Run as a program, it prints the factor for this process now (an integer when it is one).
"""
import math
import os

MAX_FACTOR = 8


def cores_rule(cores):
    return 1 if cores >= 8 else 2 if cores >= 4 else 3


def factor_for(cores, load, given=None):
    """The factor for `cores` usable cores, the machine's one-minute `load` and a `given` factor (None
    or unreadable when not set; never less than 1)."""
    cores = max(1, cores)
    measured = min(MAX_FACTOR, max(cores_rule(cores), math.ceil(load / cores)))
    try:
        floor = float(given) if given is not None else 1.0
    except ValueError:
        floor = 1.0
    if not math.isfinite(floor):
        floor = 1.0
    return max(floor, float(measured))


def current_factor():
    """The factor for this process's cores and the machine's load as it is now."""
    return factor_for(len(os.sched_getaffinity(0)), os.getloadavg()[0], os.environ.get("OVARO_TEST_TIME_FACTOR"))


def printed(factor):
    return str(int(factor)) if factor == int(factor) else f"{factor:g}"


if __name__ == "__main__":
    print(printed(current_factor()))
