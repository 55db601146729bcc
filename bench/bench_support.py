"""Pieces shared by the benchmarks that run the real shell: the stand-in site, a display,
starting the shell or the engine on its own, the machine's load, medians."""

import os
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "browser"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
# The build's values (valdenne_build.py), from the build whose shell is measured by default.
sys.path.insert(0, os.path.join(ROOT, "build", "linux", "generated"))
import shell_harness  # noqa: E402
from live_shell import LiveShell, drop_reports, installed_browser, next_report  # noqa: E402,F401
from site_server import SiteServer  # noqa: E402,F401

SITE = os.path.join(ROOT, "tests", "support", "site")
DEFAULT_SHELL = os.path.join(ROOT, "build", "linux", "valdenne")

ensure_display = shell_harness.ensure_display


def load_average():
    with open("/proc/loadavg") as handle:
        return " ".join(handle.read().split()[:3])


def median_ms(seconds):
    return statistics.median(seconds) * 1000 if seconds else float("nan")


def quartiles_ms(seconds):
    """(25th, 50th, 75th) percentile in ms."""
    if len(seconds) < 2:
        value = median_ms(seconds)
        return value, value, value
    q = statistics.quantiles(seconds, n=4)
    return q[0] * 1000, statistics.median(seconds) * 1000, q[2] * 1000


def start_shell(shell, site):
    """The shell against `site` with a throw-away profile."""
    return LiveShell(shell, site)


def stop_shell(shell):
    """Ends it as the desktop would (SIGTERM) and clears up after it; returns
    (exit code, stderr)."""
    code = shell.stop()
    shell.leftovers()
    shutil.rmtree(shell.user_data, ignore_errors=True)
    return code, shell.stderr


class EngineProcess:
    """The engine alone, started as an app window on `url` with the switches the shell
    gives it (less the DevTools pipe), in a process group of its own."""

    def __init__(self, executable, site, url, size=(1280, 800)):
        self.profile = tempfile.mkdtemp(prefix="valdenne-bench-engine-")
        arguments = [
            executable, "--user-data-dir=" + self.profile, "--no-first-run",
            "--no-default-browser-check", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--test-type",
            "--overscroll-history-navigation=0", "--window-size=%d,%d" % size,
        ]
        if os.geteuid() == 0:
            arguments.append("--no-sandbox")
        arguments += shlex.split(site.browser_arguments())
        arguments.append("--app=" + url)
        self.started = time.monotonic()
        self.process = subprocess.Popen(arguments, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)

    def stop(self):
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except OSError:
            pass
        self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)
