"""The real program against the Chromium-backed runtime under Wine: Valdenne.exe, through
Microsoft's WebView2Loader.dll beside it, shows the stand-in site in a real Chromium page.

    chromium_session.py <state dir> chromium-runtime <runner.exe> <Valdenne.exe> <runtime.dll>
                                                      <site dir>

Runs in the prefix of wine_session.py's setup (label windows). The runtime is laid in as the
machine's Evergreen runtime (chromium_runtime.lay_runtime) and taken out again afterwards.
The site (tests/support/site_server.py) is https://app.valdenne.com/ through the runtime's
own handling of WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS; the program walks the suite's start
page, the post-message page (whose policy blocks the custom scheme) and the stand-in's
index, then the user closes its window.
"""

import pathlib
import subprocess
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "support"))
sys.path.insert(0, str(HERE.parent / "browser"))

from chromium_runtime import BROKEN_RULE, lay_runtime, unlay_runtime  # noqa: E402
from site_server import SiteServer  # noqa: E402
from wine_session import (OUTSIDE_VARIABLES, Expectations, exit_code, load_session,  # noqa: E402
                          run_with_runner, show, win_path, wine_env)
import shell_suite  # noqa: E402

PLAN = ["/", "/checks/post_message.html", "/index.html"]
REPORT_TIMEOUT = 120
# What the suite's pages must see, as the Linux shell's suite has it.
EXPECTED = {
    "first script sees the bridge": shell_suite.FIRST_SCRIPT,
    "post message: the page's policy blocks the custom scheme": "blocked",
    "post message: the first call falls back":
        shell_suite.fallback_call({"rejected": shell_suite.REFUSAL}, 1, ["fallback warning"]),
    "post message: later calls go straight to post messages":
        shell_suite.fallback_call(shell_suite.not_allowed(shell_suite.SET_TITLE), 0, []),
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
    x = Expectations("chromium runtime")
    lay_runtime(prefix, dll, wine_env(state, session))
    profile = state / "chromium-profile"
    subprocess.run(["rm", "-rf", str(profile)], check=False)
    log_path = state / "chromium-runtime.standin.jsonl"
    log_path.unlink(missing_ok=True)
    close_file = state / "chromium-runtime.close"
    close_file.unlink(missing_ok=True)

    site = SiteServer(str(site_root), index="checks/suite.html", plan=PLAN)
    site.start()
    env = {variable: None for variable in OUTSIDE_VARIABLES}
    env.update({"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS": site.browser_arguments(),
                "WEBVIEW2_USER_DATA_FOLDER": win_path(profile),
                "VALDENNE_STANDIN_LOG": win_path(log_path)})
    outcome = {}

    def run():
        outcome["facts"], _, outcome["err"] = run_with_runner(
            state, session, runner, REPORT_TIMEOUT + 60,
            ["--close-main-window-when", win_path(close_file), win_path(program)],
            "chromium-runtime", env)

    started = time.monotonic()
    thread = threading.Thread(target=run)
    thread.start()
    results, index_lines, pages = {}, None, []
    try:
        deadline = time.monotonic() + REPORT_TIMEOUT
        while index_lines is None and time.monotonic() < deadline and thread.is_alive():
            try:
                report = site.reports.get(timeout=0.5)
            except Exception:  # queue.Empty
                continue
            pages.append(report.get("planEntry", report.get("page")))
            for result in report.get("results", []):
                results[result["check"]] = result.get("saw")
            if report.get("page") == "/index.html":
                index_lines = report.get("lines")
        reported = time.monotonic() - started
        close_file.write_text("close")
        thread.join()
    finally:
        site.stop()
        unlay_runtime(prefix, wine_env(state, session))
    stderr = show(outcome["err"])
    facts = outcome["facts"]
    print(f"[chromium_session] pages {pages}, reported after {reported:.1f} s, "
          f"ended after {time.monotonic() - started:.1f} s")

    for name, expected in EXPECTED.items():
        x.equal(results.get(name), expected, f"check {name!r}")
    x.equal(index_lines, INDEX_LINES, "what the stand-in's index shows")
    x.equal(facts.get("main-window-closed"), ["yes"], "the user closed the main window")
    x.check("timed-out" not in facts, "the program did not end after its window closed")
    x.equal(exit_code(facts), 0, "the program's exit code")
    x.equal([line for line in stderr.splitlines() if line.startswith(BROKEN_RULE)], [],
            "broken rules of the runtime's contract")

    # The browser as the runtime started it: the variable's switches and the profile.
    import json
    log = [json.loads(line) for line in log_path.read_text(errors="replace").splitlines()]
    x.equal([line for line in log if "violation" in line], [], "violations in the runtime's log")
    started_lines = [line for line in log if line.get("event") == "browser-started"]
    x.equal(len(started_lines), 1, "browsers started")
    command = started_lines[0].get("commandLine", "") if started_lines else ""
    ebwebview = str(profile.resolve() / "EBWebView")
    for switch in ("--host-resolver-rules", "--ignore-certificate-errors-spki-list=" + site.spki,
                   "--user-data-dir=" + ebwebview, "--remote-debugging-port=0", "--headless"):
        x.check(switch in command, f"the browser's command line lacks {switch}")
    x.check((profile / "EBWebView" / "Local State").exists(),
            "the profile is not in the user-data folder's EBWebView subfolder")

    # The last environment's release ended the browser: nothing of it runs on.
    deadline = time.monotonic() + 5
    while (left := browser_processes(ebwebview)) and time.monotonic() < deadline:
        time.sleep(0.2)
    x.equal(left, [], "Chromium processes left after the program ended")
    for pid in left:
        subprocess.run(["kill", "-9", str(pid)], check=False)
    return x.report()


def main(argv):
    state = pathlib.Path(argv[1])
    command = argv[2]
    if command == "chromium-runtime":
        runner, program, dll, site_root = map(pathlib.Path, argv[3:7])
        return chromium_runtime(state, runner, program, dll, site_root)
    print(f"unknown command {command}")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
