"""Runs the real shell against the stand-in site for the browser tests.

One ShellRun starts the shell once, with a throw-away user-data folder (kept across runs
when the caller passes the same one, to test persistence), lets self-checking pages walk
a plan of pages, and collects what each check saw. The suite compares that with its
table of expectations; see shell_suite.py. Pages that need real input ask XInput for it
through the site (POST /act); the engine's downloads go to a folder of the run's own.
"""

import os
import queue
import re
import signal
import subprocess
import sys
import tempfile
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


class XInput:
    """Real mouse input through the X server (xdotool), for pages that ask for it.

    Requests (JSON, from POST /act), each naming the page's window by its title, which
    the engine's window shows:
      {"title": T, "point": "centre"}          the pointer to the middle of the window
      {"title": T, "clicks": [[x, y, n], ...]} n left clicks at each screen point
      {"title": T, "drag": [[x, y], [x, y]]}   press at the first point, release at the last
    Screen points are what the page reads as event.screenX / screenY; a page learns how its
    viewport sits on the screen from the pointer it was sent to."""

    def __init__(self):
        self.log = []

    def _xdotool(self, *arguments):
        done = subprocess.run(["xdotool"] + [str(a) for a in arguments], capture_output=True,
                              text=True, timeout=20)
        if done.returncode != 0:
            raise RuntimeError("xdotool %s: %s" % (" ".join(map(str, arguments)),
                                                   done.stderr.strip()))
        return done.stdout

    def _window(self, title):
        if not re.fullmatch(r"[A-Za-z0-9 :,-]+", title):
            raise RuntimeError("window titles for input are plain words: %r" % title)
        found = self._xdotool("search", "--sync", "--onlyvisible", "--name", "^%s$" % title)
        window = found.split()[0]
        # Other windows (a page's popups) may lie on top of it.
        self._xdotool("windowraise", window)
        return window

    def __call__(self, request):
        try:
            window = self._window(request.get("title", ""))
            if request.get("point") == "centre":
                geometry = self._xdotool("getwindowgeometry", "--shell", window)
                size = dict(line.split("=", 1) for line in geometry.split())
                x, y = int(size["WIDTH"]) // 2, int(size["HEIGHT"]) // 2
                # By way of a point beside it: a pointer already at the centre (a page
                # before this one asked for it too) would send the page no motion at all.
                self._xdotool("mousemove", "--window", window, x - 1, y - 1,
                              "mousemove", "--window", window, x, y)
            for x, y, count in request.get("clicks", []):
                # Presses far enough apart in place never count as one double press.
                self._xdotool("mousemove", "--sync", round(x), round(y), "click", "--repeat",
                              count, "--delay", 80, 1)
            if "drag" in request:
                (x1, y1), (x2, y2) = request["drag"]
                steps = ["mousemove", "--sync", round(x1), round(y1), "mousedown", 1]
                # The engine starts a drag only after the pointer has moved a little while
                # pressed, and notices the target only as the pointer moves over it.
                for fraction in (0.02, 0.1, 0.5, 0.9, 1.0):
                    steps += ["sleep", 0.05, "mousemove", "--sync", round(x1 + (x2 - x1) * fraction),
                              round(y1 + (y2 - y1) * fraction)]
                steps += ["sleep", 0.2, "mousemove", round(x2) + 2, round(y2), "sleep", 0.2,
                          "mouseup", 1]
                self._xdotool(*steps)
            self.log.append(request)
            return {"done": True}
        except (RuntimeError, subprocess.TimeoutExpired, KeyError, ValueError) as error:
            return {"error": str(error)}


def write_download_folder_setting(config, folder):
    """Makes `folder` the desktop's download folder, where the engine saves downloads, for
    programs whose XDG_CONFIG_HOME is `config`."""
    with open(os.path.join(config, "user-dirs.dirs"), "w") as handle:
        handle.write('XDG_DOWNLOAD_DIR="%s"\n' % folder)


class ShellRun:
    """One start of the shell. Results: {check name: what the page saw}.

    `also_wait_for`: pages that report from other windows (not part of the plan).
    `after_plan(run, process)`: what the harness does once every page has reported,
    before the shell is ended (it may end the shell itself)."""

    def __init__(self, shell, site, user_data, plan, timeout=60, also_wait_for=(),
                 after_plan=None, downloads=None):
        self.shell = shell
        self.site = site
        self.user_data = user_data
        self.plan = plan
        self.timeout = timeout
        self.also_wait_for = list(also_wait_for)
        self.after_plan = after_plan
        self.downloads = downloads
        self.results = {}
        self.observations = {}  # what after_plan saw
        self.pages_seen = []
        self.exit_code = None
        self.ended_by_itself = False
        self.leftovers = []
        self.start_to_first_request = None
        self.peak_rss_kib = None
        self.stderr = ""
        self.duration = None

    def run(self):
        self.site.set_plan(self.plan)
        while not self.site.reports.empty():
            self.site.reports.get_nowait()
        env = dict(os.environ)
        env["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"] = self.site.browser_arguments()
        env["WEBVIEW2_USER_DATA_FOLDER"] = self.user_data
        config = tempfile.TemporaryDirectory(prefix="valdenne-xdg-")
        if self.downloads:
            write_download_folder_setting(config.name, self.downloads)
            env["XDG_CONFIG_HOME"] = config.name
        requests_before = len(self.site.requests)
        started = time.monotonic()
        process = subprocess.Popen([self.shell], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        try:
            self._collect(process)
            if self.after_plan is not None and process.poll() is None:
                self.after_plan(self, process)
            first = next((when for when, method, path, _ in self.site.requests[requests_before:]
                          if method == "GET" and path == "/"), None)
            if first is not None:
                self.start_to_first_request = first - started
            self.ended_by_itself = process.poll() is not None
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
            self.duration = time.monotonic() - started
            config.cleanup()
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
        waiting_for = set(self.plan) | set(self.also_wait_for)
        while waiting_for and time.monotonic() < deadline and process.poll() is None:
            try:
                report = self.site.reports.get(timeout=0.2)
            except queue.Empty:
                continue
            page = report.get("page")
            self.pages_seen.append(report.get("planEntry", page))
            waiting_for.discard(report.get("planEntry", page))
            for result in report.get("results", []):
                self.results[result["check"]] = result.get("saw")
