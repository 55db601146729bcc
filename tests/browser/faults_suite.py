#!/usr/bin/python3
"""Engine faults: the real shell when its engine dies, can't start, finds its profile taken
by another shell, or can't have its user-data folder; and the engine when the shell dies.

Usage: faults_suite.py --shell build/linux/valdenne --site tests/support/site

Each case starts the shell (or two) against the stand-in site, whose pages for these
tests are tests/support/site/faults/, does the fault to it and checks what the shell does:
its exit code and stderr, that it ends in bounded time, and that no process of it is left.
Fake engines are small shell scripts in a throw-away folder named by
WEBVIEW2_BROWSER_EXECUTABLE_FOLDER.
"""

import argparse
import os
import shutil
import signal
import stat
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_harness  # noqa: E402
from shell_harness import (Checks, LinuxShell, Shell, drop_reports, installed_browser,  # noqa: E402
                           next_report)

REFUSAL = "Command plugin:window|internal_toggle_maximize not allowed by ACL"
FATAL_WEBVIEW = "Failed to setup app: runtime error: failed to create webview: "
FAIL_FAST_CODE = 7
# Bounds that only catch a hang; the shell is expected to be far quicker.
NOTICE_SECONDS = 10
# The engine's start-up wait (30 s) plus its shutdown, for an engine that never answers.
START_FAILURE_SECONDS = 45


def wait_for_report(site, page, timeout):
    """What `page` reported next: {check: what it saw}, or None."""
    report = next_report(site, page, timeout)
    if report is None:
        return None
    return {r["check"]: r.get("saw") for r in report.get("results", [])}


def fake_engine(folder, body):
    """A browser folder whose `chromium` answers --version like Chromium and otherwise runs
    `body` (a shell script)."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "chromium")
    with open(path, "w") as handle:
        handle.write("#!/bin/sh\n"
                     "if [ \"$1\" = --version ]; then echo 'Chromium 156.0.8078.149'; exit 0; fi\n"
                     + body + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return folder


def garbage_engine(folder):
    """A browser folder whose `chromium` is executable but no program."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "chromium")
    with open(path, "wb") as handle:
        handle.write(bytes(range(256)) * 4)
    os.chmod(path, 0o755)
    return folder


def shell_with_its_page_up(options, site, checks, work, name):
    """A shell whose start page has loaded (checked as part of `name`)."""
    site.set_plan(["/"])
    drop_reports(site)
    shell = Shell(options.target, site, env=private_data_home(work))
    up = wait_for_report(site, "/", options.timeout)
    checks.expect("%s: the page was up first" % name, (up or {}).get("bridge"), "object")
    return shell


def engine_dies(options, site, checks, work):
    """The engine's browser process ends under the running shell."""
    cases = [
        # (what happens to it, signal, exit code, what stderr must say)
        ("killed", signal.SIGKILL, 1,
         ["the browser ended unexpectedly (signal Killed)", "ending the shell"]),
        ("crashes", signal.SIGSEGV, 1,
         ["the browser ended unexpectedly (signal Segmentation fault)", "ending the shell"]),
        # Asked to end, Chromium closes its window first, as when the user closes it; the
        # shell can't tell the two apart and ends as after the last window closed.
        ("ends in order (SIGTERM)", signal.SIGTERM, 0, []),
    ]
    for what, signal_number, code, messages in cases:
        name = "engine %s while the shell runs" % what
        shell = shell_with_its_page_up(options, site, checks, work, name)
        try:
            engine = shell.engine_pid()
            if engine is None:
                checks.expect("%s: the engine process was found" % name, None, "a pid")
                continue
            killed_at = time.monotonic()
            os.kill(engine, signal_number)
            exit_code = shell.wait(NOTICE_SECONDS)
            checks.expect("%s: the shell ends by itself" % name,
                          "ended" if exit_code is not None else
                          "still running %d s later" % NOTICE_SECONDS, "ended")
            print("     (the shell ended %.2f s after the engine's end)"
                  % (time.monotonic() - killed_at), flush=True)
            checks.expect("%s: exit code" % name, exit_code, code)
            if messages:
                checks.expect_in("%s: stderr says why" % name, shell.stderr, *messages)
            checks.expect("%s: processes left behind" % name, shell.leftovers(), [])
        finally:
            shell.kill()
            shutil.rmtree(shell.user_data, ignore_errors=True)


def shell_killed(options, site, checks, work):
    """The shell itself is killed (no clean-up runs): its engine must not outlive it."""
    name = "shell killed while it runs"
    shell = shell_with_its_page_up(options, site, checks, work, name)
    try:
        shell.process.kill()
        shell.wait(NOTICE_SECONDS)
        checks.expect("%s: engine processes left behind" % name, shell.leftovers(), [])
    finally:
        shell.kill()
        shutil.rmtree(shell.user_data, ignore_errors=True)


def engine_does_not_start(options, site, checks, work):
    """The engine fails at start: the shell's fatal start-up path, never a hang."""
    cases = [
        # (what, environment, what stderr must say after the fatal line)
        ("ends at once with an error",
         {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER":
          fake_engine(os.path.join(work, "fails"), "echo 'no' >&2; exit 1")},
         ["the browser did not start", "the browser ended with exit code 1"]),
        ("crashes at start",
         {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER":
          fake_engine(os.path.join(work, "crashes"), "kill -SEGV $$")},
         ["the browser did not start", "signal Segmentation fault"]),
        ("never answers on its pipe",
         {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER":
          fake_engine(os.path.join(work, "silent"), "exec sleep 300")},
         ["the browser did not start", "did not answer"]),
        # The real engine, without a display to open its window on.
        ("has no display", {"DISPLAY": None, "WAYLAND_DISPLAY": None},
         ["the browser did not start", "the browser ended with exit code 1"]),
        # Not even its version can be read: no runtime, as the loader would find. (Without
        # a display, so that the missing-runtime dialog doesn't wait for a click.)
        ("is no program at all",
         {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": garbage_engine(os.path.join(work, "garbage")),
          "DISPLAY": None, "WAYLAND_DISPLAY": None},
         ["Could not find the WebView2 Runtime", "Exec format error",
          FATAL_WEBVIEW + "no web-view runtime is installed"]),
    ]
    for what, env, messages in cases:
        name = "engine %s" % what
        env = dict(env, **private_data_home(work))
        shell = Shell(options.target, site, env=env)
        try:
            exit_code = shell.wait(START_FAILURE_SECONDS)
            checks.expect("%s: the shell ends" % name,
                          "ended" if exit_code is not None else "still running", "ended")
            checks.expect("%s: exit code (fail-fast)" % name, exit_code, FAIL_FAST_CODE)
            checks.expect_in("%s: the fatal message" % name, shell.stderr,
                             "thread 'main' failed at ", FATAL_WEBVIEW, *messages)
            checks.expect("%s: processes left behind" % name, shell.leftovers(), [])
        finally:
            shell.kill()
            shutil.rmtree(shell.user_data, ignore_errors=True)


def second_shell_on_the_same_profile(options, site, checks, work):
    """A second shell on the profile of a running one: Chromium hands the second start to
    the first browser. The second ends with a clear message; the first loses nothing."""
    name = "second shell on the same profile"
    plan = ["/", "/faults/write.html", "/faults/hold.html"]
    site.set_plan(plan)
    drop_reports(site)
    env = private_data_home(work)
    first = Shell(options.target, site, env=env)
    second = None
    try:
        checks.expect("%s: the first shell stored its data" % name,
                      wait_for_report(site, "/faults/write.html", options.timeout),
                      {"written": True})
        holding = wait_for_report(site, "/faults/hold.html", options.timeout)
        checks.expect("%s: the first shell's page waits" % name, holding, {"holding": True})

        second = Shell(options.target, site, user_data=first.user_data, env=env)
        exit_code = second.wait(START_FAILURE_SECONDS)
        checks.expect("%s: the second shell ends" % name,
                      "ended" if exit_code is not None else "still running", "ended")
        checks.expect("%s: the second shell's exit code (fail-fast)" % name, exit_code,
                      FAIL_FAST_CODE)
        checks.expect_in("%s: the second shell's message" % name, second.stderr, FATAL_WEBVIEW,
                         "another instance is probably using the user-data folder " +
                         first.user_data)
        checks.expect("%s: the first shell still runs" % name, first.running(), True)

        # The first shell's page goes on to a new document that reads back what it
        # stored and calls the bridge.
        drop_reports(site)
        requests_before = len(site.requests)
        site.set_plan(plan + ["/faults/after.html"])
        after = wait_for_report(site, "/faults/after.html", options.timeout)
        checks.expect("%s: the first shell keeps its storage" % name,
                      (after or {}).get("storage kept"),
                      {"localStorage": "kept", "cookie": True})
        checks.expect("%s: the first shell still answers bridge calls" % name,
                      (after or {}).get("bridge answers"), {"rejected": REFUSAL})
        cookies = [cookie for _, method, path, cookie in site.requests[requests_before:]
                   if method == "GET" and path == "/faults/after.html"]
        checks.expect("%s: the site still gets the first shell's cookie" % name,
                      bool(cookies) and "faults=kept" in (cookies[0] or ""), True)
        checks.expect("%s: the first shell's exit code after SIGTERM" % name, first.stop(), 0)
        checks.expect("%s: processes left behind" % name,
                      first.leftovers() + second.leftovers(), [])
    finally:
        for shell in (second, first):
            if shell is not None:
                shell.kill()
        shutil.rmtree(first.user_data, ignore_errors=True)


def user_data_folder_unusable(options, site, checks, work):
    """The user-data folder can't be created: the file-system error, and no engine is
    started. Permissions don't stop root, so the folder lies under a regular file."""
    blocker = os.path.join(work, "a-file")
    with open(blocker, "w") as handle:
        handle.write("not a folder\n")
    started_mark = os.path.join(work, "engine-started")
    # The real engine behind a launcher that notes every start but the version query.
    engine = fake_engine(os.path.join(work, "noting"),
                         "touch '%s'; exec %s \"$@\"" % (started_mark, installed_browser()))
    cases = [
        # (whose folder, environment, what stderr must say)
        ("the folder named by WEBVIEW2_USER_DATA_FOLDER",
         {"WEBVIEW2_USER_DATA_FOLDER": os.path.join(blocker, "profile")},
         ["can't create the user-data folder " + os.path.join(blocker, "profile"),
          "Not a directory"]),
        ("the shell's own folder under the local application-data folder",
         {"WEBVIEW2_USER_DATA_FOLDER": None, "XDG_DATA_HOME": os.path.join(blocker, "data")},
         ["Not a directory (os error 20): " +
          os.path.join(blocker, "data", shell_harness.valdenne_build.APP_IDENTIFIER)]),
    ]
    for what, env, messages in cases:
        name = "user-data folder unusable (%s)" % what
        if os.path.exists(started_mark):
            os.remove(started_mark)
        env = dict(private_data_home(work), WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=engine, **env)
        shell = Shell(options.target, site, env=env)
        try:
            exit_code = shell.wait(START_FAILURE_SECONDS)
            checks.expect("%s: exit code (fail-fast)" % name, exit_code, FAIL_FAST_CODE)
            checks.expect_in("%s: the fatal message" % name, shell.stderr,
                             "thread 'main' failed at ", FATAL_WEBVIEW, *messages)
            checks.expect("%s: no engine was started" % name, os.path.exists(started_mark),
                          False)
            checks.expect("%s: processes left behind" % name, shell.leftovers(), [])
        finally:
            shell.kill()
            shutil.rmtree(shell.user_data, ignore_errors=True)


def private_data_home(work):
    """Keeps the shell's own folder (created even when the engine is told another one) out
    of the tester's home."""
    return {"XDG_DATA_HOME": os.path.join(work, "data-home")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", required=True)
    parser.add_argument("--site", required=True)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--only", help="run only the groups whose name contains this")
    options = parser.parse_args()
    options.target = LinuxShell(options.shell)
    shell_harness.ensure_display()

    checks = Checks()
    work = tempfile.mkdtemp(prefix="valdenne-faults-")
    site = shell_harness.SiteServer(options.site, index="faults/start.html").start()
    try:
        for group in (engine_dies, shell_killed, engine_does_not_start,
                      second_shell_on_the_same_profile, user_data_folder_unusable):
            if not options.only or options.only in group.__name__:
                group(options, site, checks, work)
    finally:
        site.stop()
        shutil.rmtree(work, ignore_errors=True)
    return checks.summary()


if __name__ == "__main__":
    sys.exit(main())
