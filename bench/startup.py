#!/usr/bin/python3
"""Start-up benchmark: time from process start to the first request for the start URL.

Usage: bench/startup.py [--shell build/linux/valdenne] [--rounds 7]

Each round starts, one after the other with fresh profiles, the shell on the stand-in
site and the same engine on its own as an app window on the same URL (the shell's
switches, without the DevTools pipe). The site server notes when the request for "/"
arrives. Prints the median (and quartiles) of both and their ratio; the target is a
ratio of at most 1.1. Also prints the shell's own peak RSS (VmHWM) once the page has
loaded. Runs under a virtual display when there is none.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_support as support  # noqa: E402

START_PAGE = "bench/start.html"


def first_request_after(site, since, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for when, method, path, _ in list(site.requests):
            if when >= since and method == "GET" and path == "/":
                return when
        time.sleep(0.005)
    return None


def one_shell_start(options, site):
    support.drop_reports(site)
    shell = support.start_shell(options.shell, site)
    try:
        first = first_request_after(site, shell.started, options.timeout)
        loaded = support.next_report(site, "/", options.timeout) if first else None
        rss = shell.peak_rss_kib()
    finally:
        code, stderr = support.stop_shell(shell)
    if first is None or loaded is None:
        sys.exit("the shell never loaded the start page (exit %s):\n%s" % (code, stderr))
    return first - shell.started, rss


def one_engine_start(options, site, executable):
    support.drop_reports(site)
    engine = support.EngineProcess(executable, site, "https://app.valdenne.com/")
    try:
        first = first_request_after(site, engine.started, options.timeout)
        support.next_report(site, "/", options.timeout)
    finally:
        engine.stop()
    if first is None:
        sys.exit("the engine on its own never asked for the start page")
    return first - engine.started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", default=support.DEFAULT_SHELL)
    parser.add_argument("--engine", help="the engine to start on its own (default: the one "
                        "the shell finds first)")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--timeout", type=float, default=60)
    options = parser.parse_args()
    options.shell = os.path.abspath(options.shell)
    support.ensure_display()

    executable = options.engine or support.installed_browser()
    site = support.SiteServer(support.SITE, index=START_PAGE).start()
    shell_times, engine_times, rss = [], [], []
    load_before = support.load_average()
    try:
        # One unmeasured start of each warms the page cache for both.
        one_engine_start(options, site, executable)
        one_shell_start(options, site)
        for _ in range(options.rounds):
            seconds, peak = one_shell_start(options, site)
            shell_times.append(seconds)
            if peak:
                rss.append(peak)
            engine_times.append(one_engine_start(options, site, executable))
    finally:
        site.stop()

    print("load average before: %s, after: %s" % (load_before, support.load_average()))
    print("engine: %s" % executable)
    for name, times in (("shell", shell_times), ("engine alone", engine_times)):
        q1, median, q3 = support.quartiles_ms(times)
        print("%-13s start -> first request for /: median %.0f ms (quartiles %.0f-%.0f, n=%d)"
              % (name, median, q1, q3, len(times)))
    ratio = support.median_ms(shell_times) / support.median_ms(engine_times)
    print("ratio shell / engine alone: %.2f (target <= 1.10)" % ratio)
    if rss:
        print("shell peak RSS (VmHWM) with the page loaded: max %.1f MB over %d starts "
              "(target <= 8 MB)" % (max(rss) / 1024, len(rss)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
