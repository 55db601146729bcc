"""One running shell that a test or benchmark drives step by step (shell_harness.ShellRun
runs a whole plan in one go): started against the stand-in site with its own profile and
environment, watched while it runs, ended and checked for leftovers."""

import os
import queue
import secrets
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import shell_harness
import valdenne_build  # the build's values (build/linux/generated, on PYTHONPATH)


class LiveShell:
    """The shell against `site`. `user_data` defaults to a fresh folder (removed by the
    caller); `env` adds to or (with None values) removes from the shell's environment."""

    def __init__(self, shell, site, user_data=None, env=None):
        self.user_data = user_data or tempfile.mkdtemp(prefix="valdenne-live-")
        environment = dict(os.environ)
        if site is not None:
            environment["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"] = site.browser_arguments()
        environment["WEBVIEW2_USER_DATA_FOLDER"] = self.user_data
        # Every process the shell starts inherits this; it finds them all, including the
        # engine's helpers that don't name the profile on their command line.
        self.marker = "VALDENNE_LIVE_SHELL=" + secrets.token_hex(8)
        environment["VALDENNE_LIVE_SHELL"] = self.marker.split("=", 1)[1]
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        self.started = time.monotonic()
        self.process = subprocess.Popen([shell], env=environment, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        self._stderr = []
        # Read as it comes, so that a chatty engine never blocks the shell on a full pipe.
        self._reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._reader.start()

    def _read_stderr(self):
        for line in self.process.stderr:
            self._stderr.append(line)

    @property
    def pid(self):
        return self.process.pid

    @property
    def stderr(self):
        return "".join(self._stderr)

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout):
        """The exit code, or None if the shell still runs after `timeout` seconds."""
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        self._reader.join(timeout=5)
        return code

    def engine_pid(self):
        """The engine's browser process: the shell's child that runs on its profile."""
        for pid in shell_harness.processes_mentioning(self.user_data):
            try:
                with open("/proc/%d/stat" % pid) as handle:
                    parent = int(handle.read().rsplit(")", 1)[1].split()[1])
                with open("/proc/%d/cmdline" % pid, "rb") as handle:
                    arguments = handle.read().split(b"\0")
            except (OSError, ValueError, IndexError):
                continue
            if parent == self.pid and not any(a.startswith(b"--type=") for a in arguments):
                return pid
        return None

    def peak_rss_kib(self):
        return shell_harness.peak_rss_kib(self.pid) if self.running() else None

    def stop(self, timeout=20):
        """Ends the shell as the desktop would (SIGTERM); the exit code, or a text saying
        that it had to be killed."""
        if self.running():
            self.process.send_signal(signal.SIGTERM)
        code = self.wait(timeout)
        if code is None:
            self.process.kill()
            self.wait(5)
            return "still running %d s after SIGTERM" % timeout
        return code

    def descendants(self):
        """Live processes started by this shell, directly or not (zombies don't count):
        those that inherited its marker, and the engine's, which all name its profile
        (its zygote starts them with an environment of its own)."""
        found = set(shell_harness.processes_mentioning(self.user_data))
        found.discard(self.pid)
        wanted = self.marker.encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == self.pid:
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as handle:
                    if wanted in handle.read().split(b"\0"):
                        found.add(int(entry))
            except OSError:
                pass
        return sorted(found)

    def leftovers(self, settle=5):
        """Processes of this shell still running `settle` seconds after the shell ended;
        they are killed after being counted."""
        deadline = time.monotonic() + settle
        left = self.descendants()
        while left and time.monotonic() < deadline:
            time.sleep(0.2)
            left = self.descendants()
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        return left

    def kill(self):
        if self.running():
            self.process.kill()
            self.wait(5)


def next_report(site, page, timeout):
    """The next report that `page` sends to the stand-in site, or None after `timeout`
    seconds; reports of other pages are dropped."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            report = site.reports.get(timeout=0.2)
        except queue.Empty:
            continue
        if report.get("page") == page:
            return report
    return None


def drop_reports(site):
    while not site.reports.empty():
        site.reports.get_nowait()


def installed_browser():
    """The browser the shell's discovery finds first when nothing names one."""
    for candidate in valdenne_build.LINUX_BROWSER_CANDIDATES:
        if "/" not in candidate:
            candidate = shutil.which(candidate)
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise SystemExit("no Chromium-based browser installed")
