"""tools/run exits with the shell's exit code and leaves nothing behind in the temporary
folder (its profile, the site's certificate, the virtual display's files, the engine's
folders) and no process, however it is stopped: Ctrl+C (a SIGINT to the terminal's whole
foreground group) on its own virtual display and on a display it was given, SIGTERM, and
the user closing the window. Each run gets a TMPDIR of its own, so that the check sees
only what that run left.

    run_test.py --build-dir DIR              the Linux shell (DIR holds valdenne)
    run_test.py --build-dir DIR --windows    tools/run --windows (DIR holds Valdenne.exe)
"""

import argparse
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import valdenne_build  # the build's values (<build>/generated, on PYTHONPATH)

ROOT = pathlib.Path(__file__).resolve().parents[2]
RUN = ROOT / "tools" / "run"
REFUSAL = "refused: Command plugin:window|internal_toggle_maximize not allowed by ACL"


class Display:
    """A private Xvfb, for the runs that are given a display."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write)
        with os.fdopen(read) as numbers:
            self.name = ":" + numbers.readline().strip()

    def close(self):
        self.process.terminate()
        self.process.wait()


class Run:
    """tools/run in a session of its own (as a terminal's foreground group), its output
    read as it comes."""

    def __init__(self, build_dir, tmpdir, display, windows):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "XAUTHORITY", "VALDENNE_VIRTUAL_DISPLAY")}
        env.update(TMPDIR=str(tmpdir), VALDENNE_BUILD_DIR=str(build_dir))
        if display:
            env["DISPLAY"] = display.name
        self.display = display
        self.lines = []
        self.ended = False
        self.changed = threading.Condition()
        self.windows = windows
        self.process = subprocess.Popen([str(RUN)] + (["--windows"] if windows else []), cwd=ROOT, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True,
                                        start_new_session=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def wait_for(self, text, seconds=90):
        with self.changed:
            if not self.changed.wait_for(lambda: any(text in line for line in self.lines) or
                                         self.ended, timeout=seconds):
                return False
            return any(text in line for line in self.lines)

    def finish(self, seconds=60):
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
            return None


def ctrl_c(run):
    os.killpg(run.process.pid, signal.SIGINT)


def sigterm(run):
    run.process.send_signal(signal.SIGTERM)


def close_window(run):
    """As the user does, with the keyboard: Ctrl+W in the engine's window (the only one
    on the run's private display), or Alt+F4 in Valdenne.exe's (Wine's X11 driver makes
    that the window's close command)."""
    env = dict(os.environ, DISPLAY=run.display.name)
    search, key = (["--class", "valdenne.exe"], "alt+F4") if run.windows else (["--name", "."], "ctrl+w")
    windows = subprocess.run(["xdotool", "search", "--onlyvisible"] + search, env=env,
                             capture_output=True, text=True).stdout.split()
    for window in windows:
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", key], env=env,
                       capture_output=True, timeout=20)


def processes_mentioning(text):
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as handle:
                command = handle.read()
        except OSError:
            continue
        if text.encode() in command and int(entry) != os.getpid():
            found.append("%s %s" % (entry, command.replace(b"\0", b" ").decode(errors="replace")))
    return found


# (case, a display of its own or the run's virtual one, how it is stopped)
CASES = [
    ("Ctrl+C on the virtual display", False, ctrl_c),
    ("Ctrl+C with a display", True, ctrl_c),
    ("SIGTERM", False, sigterm),
    ("the window closed", True, close_window),
]


def own_profile_state(build_dir):
    """The newest change inside the Windows program's own profile folders in tools/run's
    prefix (None when they are empty): a run with its throw-away profile leaves them as
    they were. (The program makes the empty folder itself whichever profile it uses.)"""
    folders = pathlib.Path(build_dir, "wine-run", "drive_c", "users").glob(
        "*/AppData/Local/" + valdenne_build.APP_IDENTIFIER)
    times = [entry.stat().st_mtime for folder in folders for entry in folder.rglob("*")]
    return max(times, default=None)


def check_help(failures):
    done = subprocess.run([str(RUN), "--help"], capture_output=True, text=True, timeout=30)
    print("--help: status %d, %d lines" % (done.returncode, len(done.stdout.splitlines())))
    if (done.returncode != 0 or not done.stdout.startswith("Runs the shell") or done.stderr or
            "set -e" in done.stdout or "==" in done.stdout):
        failures.append("--help printed more or less than the help: status %d\n%s%s"
                        % (done.returncode, done.stdout, done.stderr))


def check_case(build_dir, windows, parent, case, own_display, stop, failures):
    tmpdir = pathlib.Path(tempfile.mkdtemp(prefix="t", dir=parent))
    display = Display() if own_display else None
    started = time.monotonic()
    own_profile = own_profile_state(build_dir) if windows else None
    run = Run(build_dir, tmpdir, display, windows)
    try:
        up = run.wait_for(REFUSAL, 300 if windows else 90)
        # On the virtual display the screenshot is part of what the run does before it stops.
        if up and not own_display:
            up = run.wait_for("== screenshot of the virtual display")
        if up:
            stop(run)
        code = run.finish()
    finally:
        if display:
            display.close()
    output = "\n".join(run.lines)
    print("-- %s: exit %s after %.1f s\n%s" % (case, code, time.monotonic() - started, output))
    if not up:
        failures.append("%s: the page's refusal never showed" % case)
        return
    reported = re.findall(r"the shell exited with code (\d+)", output)
    if code != 0 or reported != ["0"]:
        failures.append("%s: exit %s, the shell's code as reported %s (both 0 expected)"
                        % (case, code, reported))
    if windows and own_profile_state(build_dir) != own_profile:
        failures.append("%s: the program wrote to its own profile in the prefix, not to the "
                        "throw-away one" % case)
    left = sorted(p.name for p in tmpdir.iterdir())
    if left:
        failures.append("%s: left in the temporary folder: %s" % (case, left))
    running = processes_mentioning(str(tmpdir))
    if running:
        failures.append("%s: still running: %s" % (case, running))
        for process in running:
            try:
                os.kill(int(process.split()[0]), signal.SIGKILL)
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--windows", action="store_true")
    options = parser.parse_args()
    failures = []
    if not options.windows:
        check_help(failures)
    # Short paths: Chromium's socket lives in the temporary folder, and a socket's path
    # has at most 107 bytes.
    parent = tempfile.mkdtemp(prefix="vrt")
    try:
        for case, own_display, stop in CASES:
            check_case(options.build_dir, options.windows, parent, case, own_display, stop,
                       failures)
    finally:
        shutil.rmtree(parent, ignore_errors=True)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
