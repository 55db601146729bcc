"""Runs the Windows tests under Wine in a virtual display.

    wine_session.py <state dir> setup
    wine_session.py <state dir> teardown
    wine_session.py <state dir> gtest <runner.exe> <tests.exe> [--dpi N] [gtest options]
    wine_session.py <state dir> missing-runtime <runner.exe> <Valdenne.exe>
    wine_session.py <state dir> runtime-present <runner.exe> <Valdenne.exe>

`setup` starts Xvfb and makes a fresh Wine prefix under the state dir (once per test run);
`teardown` stops both. Every Wine call has a timeout, and Wine's output always goes to
files: its services keep pipes open long after the program ends. Exit codes come from a
Windows-side runner, because Wine's own status is unreliable for crashes.
"""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time

STATUS_FAIL_FAST = 0xC0000409  # what __fastfail ends a process with


def wine_env(state, session):
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": str(state / "prefix"),
        "WINEDEBUG": "-all",
        # No Mono or Gecko (nothing can be downloaded), no menu entries in $HOME.
        "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
        "DISPLAY": session["display"],
    })
    return env


def run_wine(state, session, args, timeout, log_name):
    """Runs `wine args...`, output to files under the state dir; returns those paths."""
    out = state / f"{log_name}.out"
    err = state / f"{log_name}.err"
    with open(out, "wb") as out_file, open(err, "wb") as err_file:
        try:
            subprocess.run(["wine", *args], env=wine_env(state, session), stdin=subprocess.DEVNULL,
                           stdout=out_file, stderr=err_file, timeout=timeout, check=False)
        except subprocess.TimeoutExpired:
            err_file.write(f"\n[wine_session] wine {args[0]} timed out after {timeout} s\n".encode())
    return out, err


def load_session(state):
    return json.loads((state / "session.json").read_text())


def wineserver(state, session, *args, timeout=60):
    subprocess.run(["wineserver", *args], env=wine_env(state, session), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout,
                   check=False)


def reg(state, session, *args):
    run_wine(state, session, ["reg", *args, "/f"], 60, "reg")


def setup(state):
    teardown(state, quiet=True)
    shutil.rmtree(state, ignore_errors=True)
    state.mkdir(parents=True)
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "2880x1800x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=open(state / "xvfb.log", "wb"), start_new_session=True)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        display = pipe.readline().strip()
    if not display:
        sys.exit("Xvfb did not start; see " + str(state / "xvfb.log"))
    session = {"display": ":" + display, "xvfb_pid": xvfb.pid}
    (state / "session.json").write_text(json.dumps(session))

    started = time.monotonic()
    run_wine(state, session, ["wineboot", "--init"], 180, "wineboot")
    wineserver(state, session, "--wait", timeout=180)
    # Unmanaged windows: with a window manager role Wine waits 2 s on every destroy.
    reg(state, session, "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/t", "REG_SZ",
        "/d", "N")
    # A crash (or fail-fast) must end the process, not open winedbg's dialog.
    reg(state, session, "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog", "/t",
        "REG_DWORD", "/d", "0")
    # The program is for Windows 10 and 11; a new prefix would claim Windows 7, which takes
    # the shell down its fallback paths (no dark mode entries, no immersive dark frame).
    run_wine(state, session, ["winecfg", "-v", "win10"], 60, "winecfg")
    wineserver(state, session, "--wait", timeout=60)
    if not (state / "prefix" / "system.reg").exists():
        sys.exit("the Wine prefix was not created; see " + str(state / "wineboot.err"))
    print(f"Wine prefix ready on display {session['display']} in {time.monotonic() - started:.1f} s")


def teardown(state, quiet=False):
    if not (state / "session.json").exists():
        return
    session = load_session(state)
    wineserver(state, session, "--kill")
    try:
        os.kill(session["xvfb_pid"], signal.SIGTERM)
    except ProcessLookupError:
        pass
    (state / "session.json").unlink()
    if not quiet:
        print("Wine session stopped")


def win_path(path):
    """The path as Windows programs in the prefix see it (Z: is the Unix root)."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def run_with_runner(state, session, runner, timeout, args, log_name):
    report = state / f"{log_name}.report"
    report.unlink(missing_ok=True)
    out, err = run_wine(state, session, [str(runner), win_path(report), str(timeout), *args],
                        timeout + 60, log_name)
    facts = {}
    if report.exists():
        for line in report.read_text(encoding="utf-8", errors="replace").splitlines():
            key, _, value = line.partition(": ")
            facts.setdefault(key, []).append(value)
    return facts, out, err


def exit_code(facts):
    codes = facts.get("exit-code")
    return int(codes[0], 16) if codes else None


def show(path):
    text = path.read_text(encoding="utf-8", errors="replace") if path.exists() else ""
    sys.stdout.write(text)
    sys.stdout.flush()
    return text


def gtest(state, runner, tests, options):
    session = load_session(state)
    dpi = None
    if options[:1] == ["--dpi"]:
        dpi, options = int(options[1]), options[2:]
    desktop = r"HKCU\Control Panel\Desktop"
    if dpi is not None:
        reg(state, session, "add", desktop, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi))
    try:
        log = tests.stem if dpi is None else f"{tests.stem}-dpi{dpi}"
        facts, out, err = run_with_runner(state, session, runner, 240,
                                          [win_path(tests), *options], log)
    finally:
        if dpi is not None:
            reg(state, session, "delete", desktop, "/v", "LogPixels")
    show(out)
    show(err)
    code = exit_code(facts)
    print(f"[wine_session] exit code: {code if code is None else hex(code)}")
    return 0 if code == 0 else 1


def missing_runtime(state, runner, program):
    """No WebView2 runtime in a fresh prefix: the dialog, then the fail-fast."""
    session = load_session(state)
    facts, out, err = run_with_runner(state, session, runner, 60,
                                      ["--dismiss-error-dialog", win_path(program)], "missing-runtime")
    stderr = show(err)
    print(json.dumps(facts, indent=2))
    failures = []
    if facts.get("dialog-title") != ["Error"]:
        failures.append("the task dialog titled \"Error\" did not appear")
    # Wine's task dialog keeps the text as given: line feeds (reported as "|") and the
    # link's markup, whose address and visible text must both be the download page.
    texts = facts.get("dialog-text", [])
    content = re.fullmatch(
        r"Could not find the WebView2 Runtime\.\|\|"
        r"Make sure it is installed or download it from "
        r'<A HREF="(https://developer\.microsoft\.com/[^"]+)">(.+)</A>\|\|'
        r"You may have it installed on another user account, but it is not available for this "
        r"one\.", texts[0] if texts else "")
    if not content or content.group(1) != content.group(2):
        failures.append(f"unexpected dialog text {texts[:1]}")
    if "OK" not in texts:
        failures.append("the dialog has no OK button")
    if facts.get("dialog-dismissed") != ["yes"]:
        failures.append("the dialog was not dismissed")
    if "timed-out" in facts:
        failures.append("the program did not end after the dialog")
    if exit_code(facts) != STATUS_FAIL_FAST:
        failures.append(f"exit code {facts.get('exit-code')}, expected the fail-fast status "
                        f"0x{STATUS_FAIL_FAST:08X}")
    for expected in ("Failed to setup app: ", "failed to create webview: "):
        if expected not in stderr:
            failures.append(f"stderr lacks {expected!r}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


RUNTIME_CLIENT_KEY = (r"HKCU\Software\Microsoft\EdgeUpdate\Clients"
                      r"\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}")


def runtime_present(state, runner, program):
    """A runtime registered for the user: no dialog; creation fails with a clear reason."""
    session = load_session(state)
    reg(state, session, "add", RUNTIME_CLIENT_KEY, "/v", "pv", "/t", "REG_SZ", "/d",
        "143.0.3650.58")
    try:
        facts, out, err = run_with_runner(state, session, runner, 60,
                                          ["--dismiss-error-dialog", win_path(program)],
                                          "runtime-present")
    finally:
        reg(state, session, "delete", RUNTIME_CLIENT_KEY, "/v", "pv")
    stderr = show(err)
    print(json.dumps(facts, indent=2))
    failures = []
    if "dialog-title" in facts:
        failures.append("the missing-runtime dialog appeared although a runtime is registered")
    if exit_code(facts) != STATUS_FAIL_FAST:
        failures.append(f"exit code {facts.get('exit-code')}, expected the fail-fast status")
    expected = ("Failed to setup app: runtime error: failed to create webview: this build has no "
                "WebView2 binding")
    if expected not in stderr or "143.0.3650.58" not in stderr:
        failures.append(f"stderr lacks {expected!r} with the runtime's version")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


def main():
    state = pathlib.Path(sys.argv[1]).resolve()
    command, args = sys.argv[2], sys.argv[3:]
    if command == "setup":
        setup(state)
        return 0
    if command == "teardown":
        teardown(state)
        return 0
    if command == "gtest":
        return gtest(state, pathlib.Path(args[0]), pathlib.Path(args[1]), args[2:])
    if command == "missing-runtime":
        return missing_runtime(state, pathlib.Path(args[0]), pathlib.Path(args[1]))
    if command == "runtime-present":
        return runtime_present(state, pathlib.Path(args[0]), pathlib.Path(args[1]))
    sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    sys.exit(main())
