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
window; and, with the runtime playing a channel that appears only once a document has
loaded, a page that lies in wait for the key there.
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
import hostile_page_suite  # noqa: E402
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
    # one a cross-origin frame): the page's calls go by web message, the frame's fail at
    # once, and it never sees the key.
    "service worker: top page": {"calls": [{"rejected": shell_suite.REFUSAL}] * 3,
                                 "sawTheMadeUpKey": True, "otherKeysSeen": []},
    "service worker: frame": {"calls": [{"rejected": hostile_page_suite.OUT_OF_REACH}] * 3,
                              "sawTheMadeUpKey": True, "otherKeysSeen": []},
}
# A runtime before 124 has only the older filter call, which doesn't hand over a
# cross-origin frame's requests: the frame's calls fail at once, the top page's go through.
OLD_RUNTIME_PLAN = ["/", "/hostile/key_traps.html", "/index.html"]
OLD_RUNTIME_EXPECTED = {
    "key traps: top page: the calls": {
        "scheme": {"rejected": hostile_page_suite.SET_TITLE_REFUSAL},
        "message": {"rejected": hostile_page_suite.SET_TITLE_REFUSAL}, "fellBack": True},
    "key traps: frame: the calls": {
        "scheme": {"rejected": hostile_page_suite.OUT_OF_REACH},
        "message": {"rejected": hostile_page_suite.OUT_OF_REACH}, "fellBack": True},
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
        run_site(state, session, runner, program, site_root, "medium", x, name="old-runtime",
                 plan=OLD_RUNTIME_PLAN, expected=OLD_RUNTIME_EXPECTED,
                 env={"VALDENNE_STANDIN_SCENARIO": "old-runtime"})
        late_channel(state, session, runner, program, site_root, x)
    finally:
        unlay_runtime(prefix, wine_env(state, session))
    return x.report()


def walk(site, shell, last_page):
    """The reports of a plan until `last_page` has reported: ({check: saw}, the pages in
    order, the last page's report or {} if it never came)."""
    results, pages = {}, []
    deadline = time.monotonic() + REPORT_TIMEOUT
    while time.monotonic() < deadline and shell.running():
        try:
            report = site.reports.get(timeout=0.5)
        except queue.Empty:
            continue
        pages.append(report.get("planEntry", report.get("page")))
        for result in report.get("results", []):
            results[result["check"]] = result.get("saw")
        if report.get("page") == last_page:
            return results, pages, report
    return results, pages, {}


def run_site(state, session, runner, program, site_root, level, x, name=None, plan=PLAN,
             expected=EXPECTED, env=None):
    """One run of `plan` at `level`; `name` (the level's by default) labels its checks and
    files, `env` adds variables."""
    extra = env or {}
    level_name = level
    level = name or level
    profile = state / f"chromium-profile-{level}"
    subprocess.run(["rm", "-rf", str(profile)], check=False)
    log_path = state / f"chromium-runtime-{level}.standin.jsonl"
    log_path.unlink(missing_ok=True)

    site = SiteServer(str(site_root), index="checks/suite.html", plan=plan)
    site.start()
    # The launcher names the site's arguments and the user-data folder itself.
    env = {variable: None for variable in OUTSIDE_VARIABLES
           if variable not in ("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "WEBVIEW2_USER_DATA_FOLDER")}
    env.update(extra)
    env["VALDENNE_STANDIN_LOG"] = win_path(log_path)
    target = WineShell(WinePrefix(state / "prefix", session["display"]), program, runner,
                       integrity=level_name)
    started = time.monotonic()
    shell = Shell(target, site, user_data=str(profile), env=env)
    try:
        results, pages, last = walk(site, shell, "/index.html")
        index_lines = last.get("lines")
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

    for check, saw in expected.items():
        x.equal(results.get(check), saw, f"{level}: check {check!r}")
    x.equal(index_lines, INDEX_LINES, f"{level}: what the stand-in's index shows")
    if level_name == "medium":
        x.equal(facts.get("integrity"), ["medium"], f"{level}: the program's integrity level")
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
    if level_name == "medium":
        x.equal(ebwebview, str(profile.resolve() / "EBWebView"), f"{level}: the profile")
        x.check((profile / "EBWebView" / "Local State").exists(),
                "medium: Chromium's profile is not in the user-data folder's EBWebView subfolder")
    else:
        x.check(ebwebview.endswith(f"/AppData/Local/{valdenne_build.APP_IDENTIFIER}/EBWebView"),
                f"high: the profile {ebwebview!r} is not the program's own")
    # The site's resolver rules and the program's, which make the shell's hosts unresolvable,
    # both survive the runtime's appending of the arguments variable.
    x.check("MAP ipc.localhost ~NOTFOUND, MAP truss.localhost ~NOTFOUND, MAP app.valdenne.com"
            in command, f"{level}: the browser's resolver rules lack the program's or the site's")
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


# With VALDENNE_WEBVIEW2_LATE_WEBVIEW=1 the runtime gives chrome.webview only once a top
# document has loaded, as runtime 142 did: the bridge has no web-message transport there.
LATE_CHANNEL = {
    "the channel while the first script ran": "undefined",
    "a call over the custom scheme": {"rejected": shell_suite.not_allowed(shell_suite.SET_TITLE)["rejected"]},
    "a call once the scheme is blocked": {"rejected": "this web view has no message channel"},
    "a call after that": {"rejected": "this web view has no message channel"},
    "the channel once loaded": "function",
    "what the page's channel was handed": [],
}


def late_channel(state, session, runner, program, site_root, x):
    profile = state / "chromium-profile-late"
    subprocess.run(["rm", "-rf", str(profile)], check=False)
    page = "/hostile/late_channel.html"
    site = SiteServer(str(site_root), index="checks/suite.html", plan=["/", page])
    site.start()
    env = {variable: None for variable in OUTSIDE_VARIABLES
           if variable not in ("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "WEBVIEW2_USER_DATA_FOLDER")}
    env["VALDENNE_WEBVIEW2_LATE_WEBVIEW"] = "1"
    target = WineShell(WinePrefix(state / "prefix", session["display"]), program, runner,
                       integrity="medium")
    shell = Shell(target, site, user_data=str(profile), env=env)
    try:
        results, _, last = walk(site, shell, page)
        results = results if last else None
        shell.stop(timeout=60)
        stderr = shell.stderr
    finally:
        shell.close()
        site.stop()
    sys.stdout.write(stderr)
    print(f"[chromium_session] late channel: the page saw {json.dumps(results)}")
    for name, expected in LATE_CHANNEL.items():
        x.equal((results or {}).get(name), expected, f"late channel: {name}")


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
