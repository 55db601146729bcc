#!/usr/bin/python3
"""Hostile pages: the real shell against pages that send what no site should (a web
message of the shape that once took time in the square of its size, a huge malformed body,
a flood of requests with a wrong key, traps for the bridge's key). None of them knows the
bridge's key, nor may learn it. The shell must stay responsive, keep its memory bounded and
end on SIGTERM.

Usage: hostile_page_suite.py --shell build/linux/valdenne --site tests/support/site
       hostile_page_suite.py --program Valdenne.exe --runner wine_runner.exe \
           --wine-state <folder> --runtime <the Chromium-backed runtime's DLL> --site ...
(the second runs Valdenne.exe under Wine, for the cases that apply there: WINDOWS_CASES)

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
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_harness  # noqa: E402
import shell_suite  # noqa: E402  its Wine target
from shell_harness import Checks, LinuxShell, Shell, drop_reports, next_report  # noqa: E402
from shell_launcher import pid_alive  # noqa: E402

REFUSAL = "Command plugin:window|internal_toggle_maximize not allowed by ACL"
# A frame's web messages reach no one: its call that can't take the custom scheme fails.
OUT_OF_REACH = ("the shell is out of reach from this frame: its calls can go by the custom "
                "protocol only, and that failed or was not tried")
WRONG_KEY_LINE = "bridge: a request carried a wrong key; it was not run and is not answered"
# A bridge call answered within this after a page's worst message (21 s before).
ANSWER_MS = 5000
# The shell's peak memory over its figure before the page, with a page's large bodies in
# flight (a 64 MiB body took it to 474 MB before: the engine hands the whole body over in
# one protocol message, which the shell now reads no further than its head).
BODY_PEAK_OVER_IDLE_KIB = 64 * 1024
BODY_ANSWER = {"status": 400, "body": "the request body is larger than 1048576 bytes"}
# What a request of the shell's hosts meets where nobody answers for the shell (a shared
# worker, a window the page opened): its host names resolve nowhere.
NOT_REACHED = {"rejected": "TypeError: Failed to fetch"}


def run_page(options, site, page, env=None):
    """A shell that walks to `page`; returns (shell, what the page reported or None). The
    shell's peak memory and its engine once the start page is up, before `page` runs, are
    `shell.idle_kib` and `shell.idle_engine`."""
    site.set_plan(["/", page])
    drop_reports(site)
    shell = Shell(options.target, site, env=env)
    next_report(site, "/", options.timeout)
    shell.idle_kib = shell.peak_rss_kib()
    shell.idle_engine = shell.engine_pid()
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


def expect_still_answering(checks, name, shell, results):
    """The page's bridge call after its bodies was answered, by the engine it started with."""
    checks.expect("%s: a bridge call after them" % name,
                  results.get("a bridge call after them"), {"rejected": REFUSAL})
    engine = shell.idle_engine
    checks.expect("%s: the engine still runs" % name,
                  engine is not None and pid_alive(engine) and shell.engine_pid() == engine, True)


def large_request_bodies(options, site, checks):
    """Bodies with a made-up key from a cross-site frame and from the page, of zero bytes
    (which the engine's protocol carries as escaped text and as base64, seven times their
    size: at 160 MiB a gigabyte, which ends the browser as it builds the message) by fetch,
    as a Blob and by XMLHttpRequest, and of malformed JSON: each is answered with the
    conversion's failure, the shell and its engine keep running, and the shell's peak
    memory stays bounded. The same from workers; in a form (a navigation the engine pauses
    with its body, whatever its destination), it is held back in the page, and a small form
    then goes."""
    small_form = {"held back": True, "the frame shows": "posted 1006 bytes"}
    small_form_by_listener = {"held back": True, "the frame shows": "posted 1012 bytes"}
    runs = [("bodies of zero bytes", "sizes=64,160,300&body=zeros", BODY_ANSWER),
            ("Blobs of zero bytes", "sizes=160,300&body=zeros&send=blob", BODY_ANSWER),
            ("zero bytes by XMLHttpRequest", "sizes=160,300&body=zeros&send=xhr", BODY_ANSWER),
            ("zero bytes from a new frame's fetch", "sizes=160&body=zeros&send=new+frame",
             BODY_ANSWER),
            ("zero bytes from a dedicated worker", "sizes=160&body=zeros&send=worker",
             BODY_ANSWER),
            ("zero bytes from a shared worker", "sizes=160&body=zeros&send=shared+worker",
             NOT_REACHED),
            ("zero bytes in a form's field", "sizes=160,300&body=zeros&send=form", small_form),
            ("zero bytes added by a form's listener",
             "sizes=160&body=zeros&send=form&fill=listener", small_form_by_listener),
            ("zero bytes in a form in a closed shadow tree",
             "sizes=160&body=zeros&send=form&in=shadow", small_form),
            ("zero bytes in a form in a shadow tree the parser made",
             "sizes=160&body=zeros&send=form&in=parsed+shadow", small_form),
            ("malformed bodies", "sizes=64,160,300&body=brackets", BODY_ANSWER)]
    places = ("frame", "top page")
    for name, query, answer in runs:
        shell, results = run_page(options, site, "/hostile/big_body.html?" + query)
        try:
            results = results or {}
            for size in query.split("&")[0][len("sizes="):].split(","):
                for place in places:
                    which = "the %s MiB body from the %s" % (size, place)
                    checks.expect("%s: %s" % (name, which), results.get(which), answer)
            expect_still_answering(checks, name, shell, results)
            peak, idle = shell.peak_rss_kib(), shell.idle_kib
            print("     %s: the shell's peak %s KiB, %s KiB before the page" % (name, peak, idle),
                  flush=True)
            checks.expect_below("%s: the shell's peak memory over its figure before, KiB" % name,
                                None if peak is None or idle is None else peak - idle,
                                BODY_PEAK_OVER_IDLE_KIB)
        finally:
            finish(checks, name, shell)


def request_bodies_from_another_window(options, site, checks):
    """A window the page opens (pop-ups let through for the test) and a cross-site frame
    of it post 160 MiB bodies of zero bytes by fetch and in a form, and the page submits
    such a form in that window's first document itself: the fetches reach nobody (no
    document of that window is the page's), the forms are held back, the engine keeps
    running and the page's bridge still answers."""
    env = {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS":
           site.browser_arguments() + " --disable-popup-blocking"}
    held_back = {"held back": True, "the frame shows": "posted 1006 bytes"}
    runs = [("fetches from a window the page opened", "fetch",
             {"frame": {"160": NOT_REACHED}, "page": {"160": NOT_REACHED}}),
            ("forms in a window the page opened", "form",
             {"frame": {"160": held_back}, "page": {"160": held_back}}),
            ("a form the page submits in a window's first document", "first+document",
             {"page": {"160": held_back}})]
    for name, send, answers in runs:
        shell, results = run_page(options, site, "/hostile/big_body.html?sizes=160&body=zeros"
                                  "&send=window&windowSend=" + send, env=env)
        try:
            results = results or {}
            checks.expect("%s: the answers" % name, results.get("the window's answers"), answers)
            expect_still_answering(checks, name, shell, results)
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
    "call, apply and bind replaced", "text methods replaced", "built-in functions replaced",
    "functions on the stack", "getter on the call's options",
    "Symbol.iterator getter on Object.prototype"]
KEY_TRAP_PLACES = ["top page, custom scheme", "top page, post message", "frame, custom scheme",
                   "frame, post message"]
# The bridge's global is fixed; window.chrome and the message channel under it are the
# page's to replace, as in Chromium and WebView2: the bridge took the channel when it was
# injected.
UNSETTABLE_TRAPS = ["window.ipc replaced"]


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
        unsettable = UNSETTABLE_TRAPS
        checks.expect("%s: traps the top page could not set" % name,
                      seen.get("key traps: top page: traps the page could not set"), unsettable)
        checks.expect("%s: traps the frame could not set" % name,
                      seen.get("key traps: frame: traps the page could not set"), unsettable)
        checks.expect("%s: the top page's calls, trapped" % name,
                      seen.get("key traps: top page: the calls"),
                      {"scheme": {"rejected": SET_TITLE_REFUSAL},
                       "message": {"rejected": SET_TITLE_REFUSAL}, "fellBack": True})
        checks.expect("%s: the frame's calls, trapped" % name,
                      seen.get("key traps: frame: the calls"),
                      {"scheme": {"rejected": SET_TITLE_REFUSAL},
                       "message": {"rejected": OUT_OF_REACH}, "fellBack": True})
        for place in ("top page", "frame"):
            checks.expect("%s: what a dedicated worker of the %s sees" % (name, place),
                          seen.get("key traps: %s: a dedicated worker's view" % place),
                          {"bridge": "undefined", "ipc": "undefined", "functions": 0})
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


# A bridge call answered within this during a flood of 1 MiB web messages (7-27 s before
# the page was held back), and the engine's growth in memory over the flood (0.8-1 GB in
# 30 s before). The shell's peak with a 200 MiB message posted (1.2 GB before: it never
# leaves the page now).
FLOOD_ANSWER_MS = 3000
FLOOD_GROWTH_KIB = 512 * 1024
HUGE_MESSAGE_PEAK_KIB = 256 * 1024
TOO_LARGE_MESSAGE = "the message is larger than 1048576 bytes"


def rss_kib(pids):
    """The summed VmRSS of `pids` that still run, in KiB."""
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/status" % pid) as handle:
                total += next((int(line.split()[1]) for line in handle
                               if line.startswith("VmRSS:")), 0)
        except OSError:
            pass
    return total


def huge_web_message(options, site, checks):
    """Two 200 MiB texts posted on the channel are refused in the page, with the read
    failure's console error each; the shell's memory stays flat and bridge calls after
    each are answered."""
    name = "200 MiB web message"
    shell, results = run_page(options, site, "/hostile/huge_message.html")
    try:
        results = results or {}
        for which in ("after a 200 MiB message", "after another"):
            answered = results.get(which) or {}
            checks.expect("%s: a bridge call %s" % (name, which), answered.get("outcome"),
                          {"rejected": REFUSAL})
            checks.expect_below("%s: ms to that answer %s" % (name, which), answered.get("ms"),
                                ANSWER_MS)
        checks.expect("%s: the page's console errors" % name, results.get("console errors"),
                      [TOO_LARGE_MESSAGE] * 2)
        checks.expect_below("%s: the shell's peak memory, KiB" % name, shell.peak_rss_kib(),
                            HUGE_MESSAGE_PEAK_KIB)
    finally:
        finish(checks, name, shell)


def web_message_flood(options, site, checks):
    """A page posts 1 MiB texts as fast as it can for 30 s: it is held back (its posts
    throw once the channel is full), the bridge calls it makes meanwhile are answered
    within a bound, and the engine's memory stays bounded."""
    name = "web-message flood"
    page = "/hostile/message_flood.html"
    site.set_plan(["/", page + "?seconds=30"])
    drop_reports(site)
    shell = Shell(options.target, site)
    try:
        # The lowest and highest of the shell's and engine's memory once the engine runs.
        first, peak = None, 0
        deadline = time.monotonic() + options.timeout + 30
        report = None
        while report is None and time.monotonic() < deadline:
            # The shell and its engine, once the flood page is up.
            used = rss_kib([shell.pid] + shell_harness.processes_mentioning(shell.user_data))
            if used > 100 * 1024:
                first = used if first is None else min(first, used)
                peak = max(peak, used)
            report = next_report(site, page, 1)
        results = {r["check"]: r.get("saw") for r in (report or {}).get("results", [])}
        checks.expect("%s: the page reported" % name, report is not None, True)
        checks.expect("%s: calls made during it" % name,
                      (results.get("calls during the flood") or 0) >= 20, True)
        checks.expect("%s: calls unanswered or otherwise answered" % name,
                      results.get("unanswered or refused otherwise"), 0)
        checks.expect_below("%s: the slowest answer during it, ms" % name,
                            results.get("slowest answer, ms"), FLOOD_ANSWER_MS)
        checks.expect("%s: a bridge call after it" % name, results.get("a bridge call after it"),
                      {"rejected": REFUSAL})
        checks.expect("%s: the page was held back" % name,
                      (results.get("posts held back") or 0) > 0, True)
        checks.expect("%s: what a held-back post throws" % name,
                      results.get("what a held-back post throws"),
                      "Error: postMessage: the message channel is full: earlier messages are "
                      "not read yet")
        checks.expect_below("%s: growth of the shell's and engine's memory, KiB" % name,
                            peak - (first or 0), FLOOD_GROWTH_KIB)
        print("     %s: %s messages posted, %s held back; slowest answer %s ms; memory %d KiB, "
              "peak %d KiB" % (name, results.get("messages posted"), results.get("posts held back"),
                               results.get("slowest answer, ms"), first or 0, peak), flush=True)
    finally:
        finish(checks, name, shell)


CASES = [large_web_messages, large_request_bodies, request_bodies_from_another_window,
         wrong_key_flood,
         page_scripts_never_read_the_key, service_workers_never_see_the_key, huge_web_message,
         web_message_flood]
# Those that run against Valdenne.exe too: what a page script can reach of the key there.
WINDOWS_CASES = [page_scripts_never_read_the_key, service_workers_never_see_the_key]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", help="the Linux shell")
    parser.add_argument("--program", help="Valdenne.exe, run under Wine")
    parser.add_argument("--runner", help="wine_runner.exe (with --program)")
    parser.add_argument("--wine-state", help="the Wine session's folder (with --program)")
    parser.add_argument("--runtime", help="the Chromium-backed runtime's DLL (with --program)")
    parser.add_argument("--site", required=True)
    parser.add_argument("--timeout", type=float, default=90)
    parser.add_argument("--only", help="run only the cases whose name contains this")
    options = parser.parse_args()
    if bool(options.shell) == bool(options.program):
        parser.error("name either --shell or --program")
    if options.program and not (options.runner and options.wine_state and options.runtime):
        parser.error("--program needs --runner, --wine-state and --runtime")

    checks = Checks()
    scratch = tempfile.mkdtemp(prefix="valdenne-hostile-")
    site = shell_harness.SiteServer(options.site, index="hostile/start.html").start()
    try:
        if options.shell:
            shell_harness.ensure_display()
            options.target = LinuxShell(options.shell)
            cases = CASES
        else:
            options.integrity = "medium"
            options.target = shell_suite.wine_target(options, scratch)
            cases = WINDOWS_CASES
        for case in cases:
            if not options.only or options.only in case.__name__:
                case(options, site, checks)
    finally:
        site.stop()
        if options.program and getattr(options, "target", None):
            # Its Wine server is kept up between the shells: it ends with the prefix.
            options.target.prefix.remove()
        shutil.rmtree(scratch, ignore_errors=True)
    return checks.summary()


if __name__ == "__main__":
    sys.exit(main())
