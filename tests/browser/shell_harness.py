"""Runs the real shell against the stand-in site for the browser tests.

One ShellRun starts the shell once, with a throw-away user-data folder (kept across runs
when the caller passes the same one, to test persistence), lets self-checking pages walk
a plan of pages, and collects what each check saw. The suite compares that with its
table of expectations; see shell_suite.py.
"""

import os
import queue
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from site_server import SiteServer  # noqa: E402


def ensure_display():
    """Re-runs the calling program under a virtual display when there is none."""
    if os.environ.get("DISPLAY") or os.environ.get("VALDENNE_VIRTUAL_DISPLAY"):
        return
    env = dict(os.environ, VALDENNE_VIRTUAL_DISPLAY="1")
    command = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", sys.executable] + sys.argv
    os.execvpe("xvfb-run", command, env)


def processes_mentioning(text):
    """Pids of the processes whose command line contains `text` (engine leftovers)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as handle:
                if text.encode() in handle.read():
                    found.append(int(entry))
        except OSError:
            pass
    return found


def peak_rss_kib(pid):
    """VmHWM of a running process, in KiB."""
    with open("/proc/%d/status" % pid) as handle:
        for line in handle:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


class ShellRun:
    """One start of the shell. Results: {check name: what the page saw}."""

    def __init__(self, shell, site, user_data, plan, timeout=60):
        self.shell = shell
        self.site = site
        self.user_data = user_data
        self.plan = plan
        self.timeout = timeout
        self.results = {}
        self.pages_seen = []
        self.exit_code = None
        self.leftovers = []
        self.start_to_first_request = None
        self.peak_rss_kib = None
        self.stderr = ""

    def run(self):
        self.site.set_plan(self.plan)
        while not self.site.reports.empty():
            self.site.reports.get_nowait()
        env = dict(os.environ)
        env["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"] = self.site.browser_arguments()
        env["WEBVIEW2_USER_DATA_FOLDER"] = self.user_data
        requests_before = len(self.site.requests)
        started = time.monotonic()
        process = subprocess.Popen([self.shell], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        try:
            self._collect(process)
            first = next((when for when, method, path, _ in self.site.requests[requests_before:]
                          if method == "GET" and path == "/"), None)
            if first is not None:
                self.start_to_first_request = first - started
            if process.poll() is None:
                self.peak_rss_kib = peak_rss_kib(process.pid)
                process.send_signal(signal.SIGTERM)
            try:
                self.exit_code = process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                self.exit_code = "still running 20 s after SIGTERM"
        finally:
            if process.poll() is None:
                process.kill()
            self.stderr = process.stderr.read()
            process.wait()
        # The engine's processes get a moment to go after the shell itself.
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            self.leftovers = processes_mentioning(self.user_data)
            if not self.leftovers:
                break
            time.sleep(0.2)
        for pid in self.leftovers:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        return self

    def _collect(self, process):
        deadline = time.monotonic() + self.timeout
        waiting_for = set(self.plan)
        while waiting_for and time.monotonic() < deadline and process.poll() is None:
            try:
                report = self.site.reports.get(timeout=0.2)
            except queue.Empty:
                continue
            page = report.get("page")
            self.pages_seen.append(page)
            waiting_for.discard(page)
            for result in report.get("results", []):
                self.results[result["check"]] = result.get("saw")
