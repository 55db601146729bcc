#!/usr/bin/python3
"""Hostile pages: the real shell against pages that do what no site should (traps for the
bridge's key). None of them knows the bridge's key, nor may learn it. The shell must stay
unharmed and end on SIGTERM.

Usage: hostile_page_suite.py --shell build/linux/valdenne --site tests/support/site

The pages are tests/support/site/hostile/. CASES lists the cases, each a function
(options, site, checks) that starts its own shell.
"""

import argparse
import json
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_harness  # noqa: E402
from live_shell import LiveShell, drop_reports, next_report  # noqa: E402


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def expect(self, name, saw, want):
        if saw == want:
            print("ok   %s" % name, flush=True)
            self.passed += 1
        else:
            print("FAIL %s: expected %s, saw %s" % (name, json.dumps(want), json.dumps(saw)),
                  flush=True)
            self.failed += 1


def run_page(options, site, page, env=None):
    """A shell that walks to `page`; returns (shell, what the page reported or None)."""
    site.set_plan(["/", page])
    drop_reports(site)
    shell = LiveShell(options.shell, site, env=env)
    report = next_report(site, page.split("?")[0], options.timeout)
    results = None if report is None else {
        r["check"]: r.get("saw") for r in report.get("results", [])}
    return shell, results


def finish(checks, name, shell):
    try:
        checks.expect("%s: exit code after SIGTERM" % name, shell.stop(), 0)
        checks.expect("%s: processes left behind" % name, shell.leftovers(), [])
    finally:
        shell.kill()
        shutil.rmtree(shell.user_data, ignore_errors=True)


SET_TITLE_REFUSAL = "Command plugin:window|set_title not allowed by ACL"
# The traps of hostile/key_traps.js, and where each one lies in wait.
KEY_TRAPS = [
    "fetch replaced", "Headers replaced", "Headers methods replaced", "Headers iterator replaced",
    "JSON.stringify replaced", "window.chrome replaced", "window.chrome.webview replaced",
    "window.ipc replaced", "to-IPC hook getter on Object.prototype",
    "toJSON getter on Object.prototype", "getters for fetch's options on Object.prototype",
    "setters for the key's names on Object.prototype", "array and iterator machinery replaced",
    "call, apply and bind replaced", "text methods replaced", "built-in functions replaced"]
KEY_TRAP_PLACES = ["top page, custom scheme", "top page, post message", "frame, custom scheme",
                   "frame, post message"]
# The bridge's globals and the message channel under them are fixed.
UNSETTABLE_TRAPS = ["window.chrome replaced", "window.chrome.webview replaced",
                    "window.ipc replaced"]


def page_scripts_never_read_the_key(options, site, checks):
    """A page (and a cross-origin frame of it) sets every trap it can for the invoke key and
    makes bridge calls over both transports: no trap may catch the key, and the calls
    still reach the shell (a frame's post messages reach no one, as in WebView2)."""
    name = "key traps"
    shell, seen = run_page(options, site, "/hostile/key_traps.html")
    try:
        if seen is None:
            checks.expect("%s: the page reported" % name, None, "a report")
            return
        checks.expect("%s: traps the top page could not set" % name,
                      seen.get("key traps: top page: traps the page could not set"),
                      UNSETTABLE_TRAPS)
        checks.expect("%s: traps the frame could not set" % name,
                      seen.get("key traps: frame: traps the page could not set"),
                      UNSETTABLE_TRAPS)
        checks.expect("%s: the top page's calls, trapped" % name,
                      seen.get("key traps: top page: the calls"),
                      {"scheme": {"rejected": SET_TITLE_REFUSAL},
                       "message": {"rejected": SET_TITLE_REFUSAL}, "fellBack": True})
        checks.expect("%s: the frame's calls, trapped" % name,
                      seen.get("key traps: frame: the calls"),
                      {"scheme": {"rejected": SET_TITLE_REFUSAL},
                       "message": {"pending": "no answer within 1500 ms"}, "fellBack": True})
        caught = []
        for place in KEY_TRAP_PLACES:
            for trap in KEY_TRAPS:
                verdict = seen.get("key traps: %s: %s" % (place, trap))
                if verdict is None or verdict.get("caught") is not False:
                    caught.append("%s: %s: %s" % (place, trap, json.dumps(verdict)))
        # One line per way the key was read, so that a regression names its way.
        for line in caught:
            print("     caught the key: %s" % line, flush=True)
        checks.expect("%s: ways the page read the key" % name, len(caught), 0)
    finally:
        finish(checks, name, shell)


CASES = [page_scripts_never_read_the_key]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", required=True)
    parser.add_argument("--site", required=True)
    parser.add_argument("--timeout", type=float, default=90)
    parser.add_argument("--only", help="run only the cases whose name contains this")
    options = parser.parse_args()
    options.shell = os.path.abspath(options.shell)
    shell_harness.ensure_display()

    checks = Checks()
    site = shell_harness.SiteServer(options.site, index="hostile/start.html").start()
    try:
        for case in CASES:
            if not options.only or options.only in case.__name__:
                case(options, site, checks)
    finally:
        site.stop()
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
