#!/usr/bin/python3
"""Engine faults: the real shell when its engine dies, can't start, finds its profile taken
by another shell, or can't have its user-data folder; and the engine when the shell dies.

Usage: faults_suite.py --shell build/linux/valdenne --site tests/support/site
       faults_suite.py --program build/windows/Valdenne.exe --runner wine_runner.exe
                       --wine-state build/windows/wine --runtime EmbeddedBrowserWebView.dll
                       --site tests/support/site

The second form runs the groups of the engine's processes failing under a page against
Valdenne.exe under Wine, with the Chromium-backed runtime in a copy of the Wine session's
prefix, as a standard user's program.

Each case starts the shell (or two) against the stand-in site, whose pages for these
tests are tests/support/site/faults/, does the fault to it and checks what the shell does:
its exit code and stderr, that it ends in bounded time, and that no process of it is left.
Fake engines are small shell scripts in a throw-away folder named by
WEBVIEW2_BROWSER_EXECUTABLE_FOLDER.
"""

import argparse
import contextlib
import json
import os
import shutil
import signal
import stat
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_harness  # noqa: E402
from shell_harness import (Checks, LinuxShell, Shell, drop_reports, installed_browser,  # noqa: E402
                           next_report)
from shell_launcher import command_line, pid_alive  # noqa: E402

REFUSAL = "Command plugin:window|internal_toggle_maximize not allowed by ACL"
FATAL_WEBVIEW = "Failed to setup app: runtime error: failed to create webview: "
FAIL_FAST_CODE = 7
# Bounds that only catch a hang; the shell is expected to be far quicker.
NOTICE_SECONDS = 10
# Chromium commits a page's local storage about 5 s after the write.
STORAGE_SECONDS = 30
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
    """The engine's browser process ends under the running shell, twice within two minutes:
    the first time a new one takes its place, the second time the shell ends."""
    cases = [
        # (what happens to it, signal, exit code, what stderr must say)
        ("killed", signal.SIGKILL, 1,
         ["the browser ended unexpectedly (signal Killed)", "starting the engine again",
          "ending the shell"]),
        ("crashes", signal.SIGSEGV, 1,
         ["the browser ended unexpectedly (signal Segmentation fault)",
          "starting the engine again", "ending the shell"]),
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
            if code != 0:
                os.kill(engine, signal_number)
                engine = wait_for(lambda: other_engine(shell, engine), NOTICE_SECONDS)
                if engine is None:
                    checks.expect("%s: a new engine started" % name, None, "a pid")
                    continue
                up = wait_for_report(site, "/", options.timeout)
                checks.expect("%s: the page is back" % name, (up or {}).get("bridge"), "object")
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


# ---- the engine's processes failing under a running page ----------------------------------
#
# What depends on the shell's platform is here: where its engine's DevTools endpoint and
# processes are found. The cases below use only these and the launcher's Shell.

DEVTOOLS_ARGUMENT = " --remote-debugging-port=0"


def engine_profile(shell):
    """The folder the engine's Chromium runs on (its --user-data-dir): a WebView2 runtime
    keeps it in the user-data folder's EBWebView."""
    if shell.target.kind == "linux":
        return shell.user_data
    return os.path.join(shell.user_data, "EBWebView")


def engine_browser(shell):
    """The engine's browser process; under Wine the one the runtime's watchdog names (the
    watchdog's own command line names the profile too)."""
    if shell.target.kind != "wine":
        return shell.engine_pid()
    try:
        with open(os.path.join(engine_profile(shell), "RuntimeBrowser.pid")) as handle:
            pid = int(handle.read())
    except (OSError, ValueError):
        return None
    return pid if pid_alive(pid) else None


def engine_environment(site, work):
    """The environment of a shell whose engine opens its DevTools endpoint on a port and
    whose temporary folder is its own (what a killed browser leaves there shows)."""
    temporary = tempfile.mkdtemp(prefix="tmp-", dir=work)
    return dict(private_data_home(work), TMPDIR=temporary,
                WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=site.browser_arguments()
                + DEVTOOLS_ARGUMENT)


def engine_processes(shell, kind):
    """The engine's live processes of one `--type=` (renderer, gpu-process)."""
    wanted = ("--type=" + kind + " ").encode()
    # Chromium's helpers carry their whole command line in one argument.
    return [pid for pid in shell.descendants() if wanted in b" ".join(command_line(pid)) + b" "]


# ---- end of the platform's part ------------------------------------------------------------


def kill_engine_processes(shell, kind):
    """SIGKILLs the engine's processes of one `--type=`; whether there were any."""
    pids = engine_processes(shell, kind)
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return bool(pids)


def wait_for(condition, timeout, interval=0.1):
    """`condition()`'s first true value within `timeout` seconds, else None."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def other_engine(shell, old):
    engine = engine_browser(shell)
    return engine if engine not in (None, old) else None


class Endpoint:
    """The engine's DevTools endpoint, through the port its browser writes into the profile
    (a new browser writes a new one)."""

    def __init__(self, shell):
        self.shell = shell

    def port(self):
        try:
            with open(os.path.join(engine_profile(self.shell), "DevToolsActivePort")) as handle:
                return int(handle.readline())
        except (OSError, ValueError):
            return None

    def _get(self, path):
        port = self.port()
        if port is None:
            raise RuntimeError("no DevTools port")
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=10) as answer:
            return json.load(answer)

    def target(self, kind, url_part):
        for target in self._get("/json/list"):
            if target.get("type") == kind and url_part in target.get("url", ""):
                return target
        return None

    def browser(self):
        return shell_harness._DevToolsSocket(self._get("/json/version")["webSocketDebuggerUrl"])

    def crash(self, kind, url_part):
        """Page.crash to the target; its answer never comes."""
        target = self.target(kind, url_part)
        if target is None:
            return False
        page = shell_harness._DevToolsSocket(target["webSocketDebuggerUrl"], timeout=2)
        try:
            page.call("Page.crash")
        except (OSError, RuntimeError):
            pass
        finally:
            page.close()
        return True

    def window_bounds(self, url_part):
        target = self.target("page", url_part)
        if target is None:
            return None
        browser = self.browser()
        try:
            bounds = browser.call("Browser.getWindowForTarget", targetId=target["id"])["bounds"]
        finally:
            browser.close()
        return {k: bounds[k] for k in ("left", "top", "width", "height")}

    def set_window_bounds(self, url_part, bounds):
        target = self.target("page", url_part)
        browser = self.browser()
        try:
            window = browser.call("Browser.getWindowForTarget", targetId=target["id"])["windowId"]
            browser.call("Browser.setWindowBounds", windowId=window, bounds=bounds)
        finally:
            browser.close()


def safely(action):
    try:
        return action()
    except (OSError, RuntimeError, ValueError, KeyError):
        return None


def requests_for(site, path):
    return sum(1 for _, method, seen, _ in list(site.requests) if method == "GET" and seen == path)


def ends_cleanly(shell, checks, name):
    """The learner closes the window: exit 0, nothing left running or in the temporary
    folder."""
    checks.expect("%s: the shell was still running" % name, shell.running(), True)
    checks.expect("%s: exit code when the window is closed" % name, shell.stop(), 0)
    checks.expect("%s: processes left behind" % name, shell.leftovers(), [])
    temporary = shell.temporary
    checks.expect("%s: left in the temporary folder" % name,
                  sorted(n for n in os.listdir(temporary) if "chromium" in n.lower()), [])


@contextlib.contextmanager
def faulted_shell(options, site, checks, work, name, plan):
    """A shell whose engine can be reached, gone from its start page to the first page of
    `plan`; ended and its profile removed afterwards."""
    site.set_plan(["/"] + plan)
    drop_reports(site)
    env = engine_environment(site, work)
    shell = Shell(options.target, site, env=env)
    shell.temporary = env["TMPDIR"]
    try:
        up = next_report(site, plan[0], options.timeout)
        checks.expect("%s: the page was up first" % name, up is not None, True)
        yield shell
    finally:
        shell.kill()
        shutil.rmtree(shell.user_data, ignore_errors=True)


def page_renderer_dies(options, site, checks, work):
    """The page's renderer dies: the page is loaded again and its bridge answers."""
    def kill(shell, endpoint):
        return kill_engine_processes(shell, "renderer")

    cases = [
        ("killed (SIGKILL)", kill),
        ("crashed (Page.crash)", lambda shell, endpoint: endpoint.crash("page", "/faults/hold")),
    ]
    for what, fault in cases:
        name = "page renderer %s" % what
        with faulted_shell(options, site, checks, work, name, ["/faults/hold.html"]) as shell:
            loads = requests_for(site, "/faults/hold.html")
            faulted_at = time.monotonic()
            checks.expect("%s: the fault was done" % name, fault(shell, Endpoint(shell)), True)
            # Only the page loaded again goes on: the one that died held until its end.
            site.set_plan(["/faults/hold.html", "/faults/after.html"])
            drop_reports(site)
            after = wait_for_report(site, "/faults/after.html", options.timeout) or {}
            print("     (the page answered again %.2f s after the fault)"
                  % (time.monotonic() - faulted_at), flush=True)
            checks.expect("%s: the page was loaded again" % name,
                          requests_for(site, "/faults/hold.html"), loads + 1)
            checks.expect("%s: the page came back and its bridge answers" % name,
                          after.get("bridge answers"), {"rejected": REFUSAL})
            checks.expect_in("%s: stderr" % name, shell.stderr, "render process exited")
            ends_cleanly(shell, checks, name)


def crash_loop(options, site, checks, work):
    """A page whose renderer keeps dying: it is loaded again at most twice (on a slow machine
    the second death may come more than 10 s after the first reload), then the engine's
    error page stays."""
    name = "a crash loop"
    with faulted_shell(options, site, checks, work, name, ["/faults/hold.html"]) as shell:
        endpoint = Endpoint(shell)
        first_loads = requests_for(site, "/faults/hold.html")
        gave_up = False
        for _ in range(3):
            loads = requests_for(site, "/faults/hold.html")
            drop_reports(site)
            endpoint.crash("page", "/faults/hold")
            outcome = wait_for(lambda: ("gave up" if "the page keeps failing" in shell.stderr else
                                        "back" if requests_for(site, "/faults/hold.html") > loads
                                        else None), NOTICE_SECONDS)
            if outcome != "back":
                gave_up = outcome == "gave up"
                break
            checks.expect("%s: the page came back" % name,
                          next_report(site, "/faults/hold.html", options.timeout) is not None, True)
        checks.expect("%s: the shell gave up" % name, gave_up, True)
        checks.expect("%s: one line that the page keeps failing" % name,
                      shell.stderr.count("the page keeps failing"), 1)
        checks.expect_below("%s: automatic reloads" % name,
                            requests_for(site, "/faults/hold.html") - first_loads, 3)
        checks.expect("%s: not loaded again after" % name,
                      requests_for(site, "/faults/hold.html"), loads)
        ends_cleanly(shell, checks, name)


def helpers_die(options, site, checks, work):
    """A cross-site frame's renderer or the GPU process dies: the page goes on as it was."""
    def crash_frame(shell, endpoint):
        return endpoint.crash("iframe", "/faults/framed")

    def kill_gpu(shell, endpoint):
        return kill_engine_processes(shell, "gpu-process")

    cases = [
        ("a cross-site frame's renderer crashed", crash_frame, "frame render process exited"),
        # The Chromium-backed WebView2 runtime watches its GPU process; the Linux engine
        # hears nothing of it.
        ("the GPU process killed", kill_gpu,
         "GPU process exited" if options.target.kind == "wine" else None),
    ]
    for what, fault, line in cases:
        name = "%s" % what
        with faulted_shell(options, site, checks, work, name, ["/faults/frame.html"]) as shell:
            checks.expect("%s: the frame was up" % name,
                          next_report(site, "/faults/framed.html", options.timeout) is not None,
                          True)
            loads = requests_for(site, "/faults/frame.html")
            endpoint = Endpoint(shell)
            checks.expect("%s: the fault was done" % name, fault(shell, endpoint), True)
            if line:
                checks.expect("%s: one stderr line" % name,
                              wait_for(lambda: line in shell.stderr, NOTICE_SECONDS), True)
            drop_reports(site)
            checks.expect("%s: the page still runs" % name,
                          next_report(site, "/faults/frame.html", options.timeout) is not None,
                          True)
            checks.expect("%s: not loaded again" % name, requests_for(site, "/faults/frame.html"),
                          loads)
            ends_cleanly(shell, checks, name)


def held_call_when_the_renderer_dies(options, site, checks, work):
    """A call held for its wrong key when the renderer dies is never answered after."""
    name = "a held call when the renderer dies"
    with faulted_shell(options, site, checks, work, name, ["/faults/held.html"]) as shell:
        checks.expect("%s: the call was held" % name,
                      wait_for(lambda: "carried a wrong key" in shell.stderr, NOTICE_SECONDS), True)
        Endpoint(shell).crash("page", "/faults/held")
        report = wait_for_report(site, "/faults/held.html", options.timeout) or {}
        checks.expect("%s: the new document's call is answered" % name,
                      report.get("bridge answers"), {"rejected": REFUSAL})
        checks.expect("%s: nothing of the old call reached the new document" % name,
                      report.get("late answers"), [])
        ends_cleanly(shell, checks, name)


def window_closed_while_the_browser_restarts(options, site, checks, work):
    """The learner closes the window of the browser that replaces a dead one before it is
    set up (played by a browser that ends in order at once): the shell ends with 0."""
    name = "window closed while the browser restarts"
    marker = os.path.join(work, "started-once")
    engine = fake_engine(os.path.join(work, "closed-on-restart"),
                         "if [ -e '%s' ]; then exit 0; fi\ntouch '%s'\nexec %s \"$@\""
                         % (marker, marker, installed_browser()))
    site.set_plan(["/"])
    drop_reports(site)
    shell = Shell(options.target, site,
                  env=dict(private_data_home(work), WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=engine))
    try:
        up = wait_for_report(site, "/", options.timeout)
        checks.expect("%s: the page was up first" % name, (up or {}).get("bridge"), "object")
        os.kill(shell.engine_pid(), signal.SIGKILL)
        checks.expect("%s: exit code" % name, shell.wait(START_FAILURE_SECONDS), 0)
        checks.expect("%s: no fatal line" % name, "ending the shell" in shell.stderr, False)
        checks.expect("%s: processes left behind" % name, shell.leftovers(), [])
    finally:
        shell.kill()
        shutil.rmtree(shell.user_data, ignore_errors=True)


def storage_on_disk(shell, value):
    """Whether a file of the engine's local storage (LevelDB, where a Latin-1 value is
    stored after a 1) holds `value`."""
    folder = os.path.join(engine_profile(shell), "Default", "Local Storage", "leveldb")
    try:
        names = os.listdir(folder)
    except OSError:
        return False
    for file_name in names:
        try:
            with open(os.path.join(folder, file_name), "rb") as handle:
                if value in handle.read():
                    return True
        except OSError:
            pass
    return False


def browser_dies(options, site, checks, work):
    """The browser is killed: a new one on the same profile, its window where the old one
    was, shows the page that was showing, with what the page stored before (once it was
    on disk)."""
    name = "browser killed"
    with faulted_shell(options, site, checks, work, name,
                          ["/faults/write.html", "/faults/hold.html"]) as shell:
        checks.expect("%s: the page holds" % name,
                      next_report(site, "/faults/hold.html", options.timeout) is not None, True)
        endpoint = Endpoint(shell)
        # Under Wine the page fills the program's own window, which stays.
        own_window = shell.target.kind == "linux"
        place = {"left": 60, "top": 40, "width": 720, "height": 540}
        if own_window:
            safely(lambda: endpoint.set_window_bounds("/faults/hold", place))
            checks.expect("%s: the window was moved" % name,
                          wait_for(lambda: safely(lambda: endpoint.window_bounds("/faults/hold"))
                                   == place, NOTICE_SECONDS), True)
        # Chromium commits local storage some seconds after a write: the kill comes once it
        # is on disk.
        checks.expect("%s: the page's storage reached the disk" % name,
                      wait_for(lambda: storage_on_disk(shell, b"\x01kept"), STORAGE_SECONDS),
                      True)
        old_port = endpoint.port()
        engine = engine_browser(shell)
        killed_at = time.monotonic()
        os.kill(engine, signal.SIGKILL)
        site.set_plan(["/faults/hold.html", "/faults/after.html"])
        after = wait_for_report(site, "/faults/after.html", options.timeout) or {}
        print("     (the page answered again %.2f s after the kill)"
              % (time.monotonic() - killed_at), flush=True)
        checks.expect("%s: a new engine" % name, other_engine(shell, engine) is not None, True)
        checks.expect("%s: the page that was showing, with its storage" % name,
                      (after.get("storage kept") or {}).get("localStorage"), "kept")
        checks.expect("%s: its bridge answers with the same key" % name,
                      after.get("bridge answers"), {"rejected": REFUSAL})
        if own_window:
            wait_for(lambda: endpoint.port() not in (None, old_port), NOTICE_SECONDS)
            checks.expect("%s: the window where the old one was" % name,
                          safely(lambda: endpoint.window_bounds("/faults/after")), place)
        checks.expect_in("%s: stderr" % name, shell.stderr, "starting the engine again")
        ends_cleanly(shell, checks, name)


def private_data_home(work):
    """Keeps the shell's own folder (created even when the engine is told another one) out
    of the tester's home."""
    return {"XDG_DATA_HOME": os.path.join(work, "data-home")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", help="the Linux shell")
    parser.add_argument("--program", help="Valdenne.exe, run under Wine")
    parser.add_argument("--runner", help="wine_runner.exe (with --program)")
    parser.add_argument("--wine-state", help="the Wine session's folder (with --program)")
    parser.add_argument("--runtime", help="the Chromium-backed runtime's DLL (with --program)")
    parser.add_argument("--site", required=True)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--only", help="run only the groups whose name contains this")
    options = parser.parse_args()
    if bool(options.shell) == bool(options.program):
        parser.error("name either --shell or --program")
    if options.program and not (options.runner and options.wine_state and options.runtime):
        parser.error("--program needs --runner, --wine-state and --runtime")

    checks = Checks()
    work = tempfile.mkdtemp(prefix="valdenne-faults-")
    site = shell_harness.SiteServer(options.site, index="faults/start.html").start()
    # The engine's processes failing under a page; the other groups use fake Linux engines.
    groups = [page_renderer_dies, crash_loop, helpers_die, held_call_when_the_renderer_dies,
              browser_dies]
    prefix = None
    try:
        if options.shell:
            shell_harness.ensure_display()
            options.target = LinuxShell(options.shell)
            groups = [engine_dies, *groups, window_closed_while_the_browser_restarts,
                      shell_killed, engine_does_not_start, second_shell_on_the_same_profile,
                      user_data_folder_unusable]
        else:
            # A standard user's program, so that the suite's user-data folder is the one used.
            prefix = shell_harness.copied_wine_prefix(options.wine_state, work, options.runtime)
            options.target = shell_harness.WineShell(prefix, options.program, options.runner,
                                                     "medium")
        for group in groups:
            if not options.only or options.only in group.__name__:
                group(options, site, checks, work)
    finally:
        site.stop()
        if prefix is not None:
            prefix.remove()
        shutil.rmtree(work, ignore_errors=True)
    return checks.summary()


if __name__ == "__main__":
    sys.exit(main())
