#!/usr/bin/python3
"""Hostile pages: the real shell against pages that send what no site should (a web
message of the shape that once took time in the square of its size, a huge malformed body,
a flood of requests with a wrong key, traps for the bridge's key). None of them knows the
bridge's key, nor may learn it. The shell must stay responsive, keep its memory bounded and
end on SIGTERM.

Usage: hostile_page_suite.py --shell build/linux/valdenne --site tests/support/site

The pages are tests/support/site/hostile/. CASES lists the cases, each a function
(options, site, checks) that starts its own shell. The figures are loose bounds that catch
a regression (each was many times over them before the shell bounded page input), not
measures of speed.
"""

import argparse
import json
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_harness  # noqa: E402
from shell_harness import Checks, LinuxShell, Shell, drop_reports, next_report  # noqa: E402

REFUSAL = "Command plugin:window|internal_toggle_maximize not allowed by ACL"
# A frame's web messages reach no one: its call that can't take the custom scheme fails.
OUT_OF_REACH = ("the shell is out of reach from this frame: its calls can go by the custom "
                "protocol only, and that failed or was not tried")
WRONG_KEY_LINE = "bridge: a request carried a wrong key; it was not run and is not answered"
# A bridge call answered within this after a page's worst message (21 s before).
ANSWER_MS = 5000
# The shell's peak memory with a 64 MiB body in flight (2.6 GB before). The engine hands
# the whole body over in one protocol message, which the shell must read to answer it.
BODY_PEAK_KIB = 1024 * 1024


def run_page(options, site, page, env=None):
    """A shell that walks to `page`; returns (shell, what the page reported or None)."""
    site.set_plan(["/", page])
    drop_reports(site)
    shell = Shell(options.target, site, env=env)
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


def large_web_messages(options, site, checks):
    """A 1 MiB message is read at once; an 8 MiB one is refused unread, with the read
    failure's console error; bridge calls after each are answered."""
    name = "large web messages"
    shell, results = run_page(options, site, "/hostile/big_message.html")
    try:
        results = results or {}
        for which in ("after a 1 MiB message", "after an 8 MiB message"):
            answered = results.get(which) or {}
            checks.expect("%s: a bridge call %s" % (name, which),
                          answered.get("outcome"), {"rejected": REFUSAL})
            checks.expect_below("%s: ms to that answer %s" % (name, which),
                                answered.get("ms"), ANSWER_MS)
        checks.expect("%s: the page's console errors" % name, results.get("console errors"),
                      ["the message is larger than 1048576 bytes"])
        checks.expect("%s: the wrong-key line for the one read" % name,
                      shell.stderr.count(WRONG_KEY_LINE), 1)
    finally:
        finish(checks, name, shell)


def large_request_body(options, site, checks):
    """A 64 MiB malformed body with a made-up key: 400 with the conversion's failure, and
    the shell's memory stays bounded."""
    name = "64 MiB request body"
    shell, results = run_page(options, site, "/hostile/big_body.html")
    try:
        results = results or {}
        checks.expect("%s: its answer" % name, results.get("the 64 MiB body"),
                      {"status": 400, "body": "the request body is larger than 1048576 bytes"})
        checks.expect("%s: a bridge call after it" % name,
                      results.get("a bridge call after it"), {"rejected": REFUSAL})
        checks.expect_below("%s: the shell's peak memory, KiB" % name, shell.peak_rss_kib(),
                            BODY_PEAK_KIB)
    finally:
        finish(checks, name, shell)


def wrong_key_flood(options, site, checks):
    """2,500 wrong-key requests while the shell's stderr is a pipe that nobody reads: the
    shell still answers, ends on SIGTERM, and wrote a few lines and a count."""
    name = "wrong-key flood, stderr unread"
    page = "/hostile/wrong_keys.html?count=2500"
    site.set_plan(["/", page])
    drop_reports(site)
    # Nobody reads the pipe until the shell has ended.
    shell = Shell(options.target, site, unread_stderr=True)
    try:
        report = next_report(site, page.split("?")[0], options.timeout) or {}
        results = {r["check"]: r.get("saw") for r in report.get("results", [])}
        checks.expect("%s: a bridge call after them" % name,
                      results.get("a bridge call after them"), {"rejected": REFUSAL})
        checks.expect("%s: exit code after SIGTERM" % name, shell.stop(), 0)
        written = shell.stderr
        lines = written.count(WRONG_KEY_LINE)
        checks.expect("%s: some wrong-key lines were written" % name, lines > 0, True)
        checks.expect_below("%s: wrong-key lines" % name, lines, 100)
        checks.expect("%s: a count of those not written" % name,
                      "more requests carried a wrong key" in written, True)
        checks.expect("%s: processes left behind" % name, shell.leftovers(), [])
    finally:
        shell.close()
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
                       "message": {"rejected": OUT_OF_REACH}, "fellBack": True})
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


def service_workers_never_see_the_key(options, site, checks):
    """A page and a cross-origin frame of it each register a service worker that records
    the headers of every request it sees, and make bridge calls once it controls them: the
    top page's calls go by web message and are answered, a frame's fail at once (its web
    messages would reach no one), and the workers saw a key header only on the page's own
    request with a made-up key."""
    name = "service workers"
    shell, seen = run_page(options, site, "/hostile/service_worker.html")
    try:
        seen = seen or {}
        for place, answer in (("top page", {"rejected": REFUSAL}),
                              ("frame", {"rejected": OUT_OF_REACH})):
            checks.expect("%s: what the %s and its worker saw" % (name, place), seen.get("service worker: " + place),
                          {"calls": [answer] * 3, "sawTheMadeUpKey": True, "otherKeysSeen": []})
    finally:
        finish(checks, name, shell)


CASES = [large_web_messages, large_request_body, wrong_key_flood, page_scripts_never_read_the_key,
         service_workers_never_see_the_key]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", required=True)
    parser.add_argument("--site", required=True)
    parser.add_argument("--timeout", type=float, default=90)
    parser.add_argument("--only", help="run only the cases whose name contains this")
    options = parser.parse_args()
    options.target = LinuxShell(options.shell)
    shell_harness.ensure_display()

    checks = Checks()
    site = shell_harness.SiteServer(options.site, index="hostile/start.html").start()
    try:
        for case in CASES:
            if not options.only or options.only in case.__name__:
                case(options, site, checks)
    finally:
        site.stop()
    return checks.summary()


if __name__ == "__main__":
    sys.exit(main())
