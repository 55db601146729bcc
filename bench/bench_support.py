"""Pieces shared by the benchmarks that run the real shell: the stand-in site, a display,
starting the shell or the engine on its own, the machine's load, medians."""

import os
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
import shell_harness  # noqa: E402
from site_server import SiteServer  # noqa: E402,F401

SITE = os.path.join(ROOT, "tests", "support", "site")
DEFAULT_SHELL = os.path.join(ROOT, "build", "linux", "valdenne")

ensure_display = shell_harness.ensure_display
peak_rss_kib = shell_harness.peak_rss_kib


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


class ShellProcess:
    """The shell started against `site` with a throw-away profile, until stop()."""

    def __init__(self, shell, site, extra_env=None):
        self.profile = tempfile.mkdtemp(prefix="valdenne-bench-profile-")
        env = dict(os.environ)
        env["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"] = site.browser_arguments()
        env["WEBVIEW2_USER_DATA_FOLDER"] = self.profile
        env.update(extra_env or {})
        self.started = time.monotonic()
        self.process = subprocess.Popen([shell], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)

    @property
    def pid(self):
        return self.process.pid

    def stop(self):
        """SIGTERM, as the desktop would close it; returns (exit code, stderr)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        stderr = self.process.stderr.read()
        for pid in shell_harness.processes_mentioning(self.profile):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(self.profile, ignore_errors=True)
        return code, stderr


def engine_executable():
    """The browser the shell's discovery picks on this machine (first on PATH)."""
    for name in ("chromium", "chromium-browser", "google-chrome", "google-chrome-stable",
                 "microsoft-edge", "microsoft-edge-stable"):
        found = shutil.which(name)
        if found:
            return found
    for path in ("/usr/lib/chromium/chromium", "/opt/google/chrome/chrome"):
        if os.access(path, os.X_OK):
            return path
    raise SystemExit("no Chromium-based browser installed")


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
        arguments += split_arguments(site.browser_arguments())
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


def split_arguments(text):
    import shlex
    return shlex.split(text)


def wait_for_report(site, page, timeout):
    """The next report of `page`, or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            report = site.reports.get(timeout=max(0.05, deadline - time.monotonic()))
        except Exception:  # queue.Empty
            continue
        if report.get("page") == page:
            return report
    return None


def drain_reports(site):
    while not site.reports.empty():
        site.reports.get_nowait()
