"""The real program against the Chromium-backed runtime under Wine: Valdenne.exe, through
Microsoft's WebView2Loader.dll beside it, shows the stand-in site in a real Chromium page.

    chromium_session.py <state dir> chromium-runtime <runner.exe> <Valdenne.exe> <runtime.dll>
                                                      <site dir>
    chromium_session.py <state dir> chromium-runtime-failures <runner.exe> <Valdenne.exe>
                                                               <runtime.dll> <site dir>

Runs in the prefix of wine_session.py's setup (label windows), the program as a standard
user's (Medium) and as Wine runs it (High). The runtime is laid in as the
machine's Evergreen runtime (chromium_runtime.lay_runtime) and taken out again afterwards.
The site (tests/support/site_server.py) is https://app.valdenne.com/ through the runtime's
own handling of WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS; the program walks the suite's start
page, the post-message page (whose policy blocks the custom scheme), a page under a service
worker that records request headers, and the stand-in's index, then the user closes its
window.
"""

import json
import pathlib
import queue
import subprocess
import sys
import time

import valdenne_build  # the build's values (build/windows/generated, on PYTHONPATH)

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "support"))
sys.path.insert(0, str(HERE.parent / "browser"))

from chromium_runtime import BROKEN_RULE, lay_runtime, unlay_runtime  # noqa: E402
from site_server import SiteServer  # noqa: E402
from shell_launcher import Shell, WinePrefix, WineShell  # noqa: E402
from wine_session import (OUTSIDE_VARIABLES, Checks, exit_code, load_session,  # noqa: E402
                          run_with_runner, show, win_path, wine_env)
import shell_suite  # noqa: E402

PLAN = ["/", "/checks/post_message.html", "/hostile/service_worker.html", "/index.html"]
REPORT_TIMEOUT = 120
# What the suite's pages must see, as the Linux shell's suite has it.
EXPECTED = {
    "first script sees the bridge": shell_suite.FIRST_SCRIPT,
    "post message: the page's policy blocks the custom scheme": "blocked",
    "post message: the first call falls back":
        shell_suite.fallback_call({"rejected": shell_suite.REFUSAL}, 1, ["fallback warning"]),
    "post message: later calls go straight to post messages":
        shell_suite.fallback_call(shell_suite.not_allowed(shell_suite.SET_TITLE), 0, []),
    # A worker that records every request's headers controls the page (and its own origin's
    # one a cross-origin frame): the calls go by web message, and it never sees the key.
    "service worker: top page": {"calls": [{"rejected": shell_suite.REFUSAL}] * 3,
                                 "sawTheMadeUpKey": True, "otherKeysSeen": []},
    "service worker: frame": {"calls": [{"pending": "no answer within 1500 ms"}] * 3,
                              "sawTheMadeUpKey": True, "otherKeysSeen": []},
}
# What the stand-in's index shows: the bridge, and the refusal over the custom scheme.
INDEX_LINES = [
    "first script: isTrussShell = true, __TRUSS_BRIDGE__ is object",
    'labels: window "main", web view "main"',
    'invoke("plugin:window|internal_toggle_maximize"): refused: '
    "Command plugin:window|internal_toggle_maximize not allowed by ACL",
]


def browser_processes(text):
    """Pids of Chromium processes whose command line mentions `text`."""
    found = subprocess.run(["pgrep", "-f", "--", text], capture_output=True, text=True).stdout
    return [int(pid) for pid in found.split()]


def chromium_runtime(state, runner, program, dll, site_root):
    session = load_session(state)
    prefix = state / "prefix"
    x = Checks("chromium runtime")
    lay_runtime(prefix, dll, wine_env(state, session))
    try:
        # A learner's program (Medium), whose loader honours WEBVIEW2_USER_DATA_FOLDER, and
        # Wine's usual elevated run, whose newer loader ignores it: the runtime applies
        # WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS itself at both.
        for level in ("medium", "high"):
            run_site(state, session, runner, program, site_root, level, x)
    finally:
        unlay_runtime(prefix, wine_env(state, session))
    return x.report()


def run_site(state, session, runner, program, site_root, level, x):
    profile = state / f"chromium-profile-{level}"
    subprocess.run(["rm", "-rf", str(profile)], check=False)
    log_path = state / f"chromium-runtime-{level}.standin.jsonl"
    log_path.unlink(missing_ok=True)

    site = SiteServer(str(site_root), index="checks/suite.html", plan=PLAN)
    site.start()
    # The launcher names the site's arguments and the user-data folder itself.
    env = {variable: None for variable in OUTSIDE_VARIABLES
           if variable not in ("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "WEBVIEW2_USER_DATA_FOLDER")}
    env["VALDENNE_STANDIN_LOG"] = win_path(log_path)
    target = WineShell(WinePrefix(state / "prefix", session["display"]), program, runner,
                       integrity=level)
    started = time.monotonic()
    shell = Shell(target, site, user_data=str(profile), env=env)
    results, index_lines, pages = {}, None, []
    try:
        deadline = time.monotonic() + REPORT_TIMEOUT
        while index_lines is None and time.monotonic() < deadline and shell.running():
            try:
                report = site.reports.get(timeout=0.5)
            except queue.Empty:
                continue
            pages.append(report.get("planEntry", report.get("page")))
            for result in report.get("results", []):
                results[result["check"]] = result.get("saw")
            if report.get("page") == "/index.html":
                index_lines = report.get("lines")
        reported = time.monotonic() - started
        # The user closes the main window.
        shell.stop(timeout=60)
        stderr = shell.stderr
        facts = target.facts(shell)
    finally:
        shell.close()
        site.stop()
    sys.stdout.write(stderr)
    print(f"[chromium_session] {level}: pages {pages}, reported after {reported:.1f} s, "
          f"ended after {time.monotonic() - started:.1f} s")

    for name, expected in EXPECTED.items():
        x.equal(results.get(name), expected, f"{level}: check {name!r}")
    x.equal(index_lines, INDEX_LINES, f"{level}: what the stand-in's index shows")
    if level == "medium":
        x.equal(facts.get("integrity"), ["medium"], "the program's integrity level")
    x.equal(facts.get("main-window-closed"), ["yes"], f"{level}: the user closed the main window")
    x.check("timed-out" not in facts, f"{level}: the program did not end after its window closed")
    x.equal(exit_code(facts), 0, f"{level}: the program's exit code")
    x.equal([line for line in stderr.splitlines() if line.startswith(BROKEN_RULE)], [],
            f"{level}: broken rules of the runtime's contract")

    # The browser as the runtime started it: the variable's switches and the profile, the
    # user-data folder's EBWebView subfolder (the program's own folder where the loader
    # ignores the variable).
    log = [json.loads(line) for line in log_path.read_text(errors="replace").splitlines()]
    x.equal([line for line in log if "violation" in line], [], f"{level}: violations in the log")
    started_lines = [line for line in log if line.get("event") == "browser-started"]
    x.equal(len(started_lines), 1, f"{level}: browsers started")
    command = started_lines[0].get("commandLine", "") if started_lines else ""
    ebwebview = started_lines[0].get("profile", "") if started_lines else ""
    if level == "medium":
        x.equal(ebwebview, str(profile.resolve() / "EBWebView"), "medium: the profile")
        x.check((profile / "EBWebView" / "Local State").exists(),
                "medium: Chromium's profile is not in the user-data folder's EBWebView subfolder")
    else:
        x.check(ebwebview.endswith(f"/AppData/Local/{valdenne_build.APP_IDENTIFIER}/EBWebView"),
                f"high: the profile {ebwebview!r} is not the program's own")
    for switch in ("--host-resolver-rules", "--ignore-certificate-errors-spki-list=" + site.spki,
                   "--user-data-dir=" + ebwebview, "--remote-debugging-port=0", "--headless"):
        x.check(switch in command, f"{level}: the browser's command line lacks {switch}")

    # The last environment's release ended the browser: nothing of it runs on.
    deadline = time.monotonic() + 5
    while (left := browser_processes(ebwebview or "-")) and time.monotonic() < deadline:
        time.sleep(0.2)
    x.equal(left, [], f"{level}: Chromium processes left after the program ended")
    for pid in left:
        subprocess.run(["kill", "-9", str(pid)], check=False)


def chromium_runtime_failures(state, runner, program, dll, site_root):
    """What goes wrong around the browser: a program that ends without closing it (as by a
    crash) leaves no Chromium behind, and a missing Chromium fails the environment's
    creation with a line that says so."""
    session = load_session(state)
    prefix = state / "prefix"
    x = Checks("chromium runtime failures")
    lay_runtime(prefix, dll, wine_env(state, session))
    site = SiteServer(str(site_root))
    site.start()
    try:
        cases = [
            # (name, variables, runner's time limit in s)
            ("killed", {}, 10),
            ("no-chromium", {"VALDENNE_WEBVIEW2_CHROMIUM": "/nonexistent/chromium"}, 60),
        ]
        for name, variables, limit in cases:
            profile = state / f"chromium-{name}-profile"
            subprocess.run(["rm", "-rf", str(profile)], check=False)
            env = {variable: None for variable in OUTSIDE_VARIABLES}
            env.update({"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS": site.browser_arguments(),
                        "WEBVIEW2_USER_DATA_FOLDER": win_path(profile)})
            env.update(variables)
            facts, _, err = run_with_runner(state, session, runner, limit,
                                            ["--dismiss-error-dialog", win_path(program)],
                                            f"chromium-{name}", env, level="medium")
            stderr = show(err)
            if name == "killed":
                # The runner ends the program at its time limit, long after the page loaded.
                x.equal(facts.get("timed-out"), ["yes"], "killed: the runner ended the program")
                x.check(site.requests, "killed: the page was never requested")
                ebwebview = str(profile.resolve() / "EBWebView")
                deadline = time.monotonic() + 5
                while (left := browser_processes(ebwebview)) and time.monotonic() < deadline:
                    time.sleep(0.2)
                x.equal(left, [], "killed: Chromium processes left after the program was killed")
                for pid in left:
                    subprocess.run(["kill", "-9", str(pid)], check=False)
            else:
                x.check("webview2-chromium: the browser did not start: no Chromium at "
                        "/nonexistent/chromium" in stderr, "no-chromium: no line names the cause")
                x.check("failed to create webview: " in stderr,
                        "no-chromium: the program did not report the failed creation")
                x.check("timed-out" not in facts, "no-chromium: the program did not end")
    finally:
        site.stop()
        unlay_runtime(prefix, wine_env(state, session))
    return x.report()


def main(argv):
    state = pathlib.Path(argv[1])
    command = argv[2]
    if command == "chromium-runtime":
        runner, program, dll, site_root = map(pathlib.Path, argv[3:7])
        return chromium_runtime(state, runner, program, dll, site_root)
    if command == "chromium-runtime-failures":
        runner, program, dll, site_root = map(pathlib.Path, argv[3:7])
        return chromium_runtime_failures(state, runner, program, dll, site_root)
    print(f"unknown command {command}")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
