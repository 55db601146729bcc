"""What the browser tests share beyond tests/support/: real input for the pages that ask
for it (POST /act on the stand-in site), through X (XInput) or, for the WebView2 runtime's
headless page, through Chromium's DevTools endpoint (DevToolsInput); and the browser the
Linux shell finds.

The launcher (tests/support/shell_launcher.py) starts the shell, the Linux one or
Valdenne.exe under Wine; shell_suite.py and faults_suite.py say what each check must see.
"""

import base64
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Checks  # noqa: E402,F401
from display import ensure_display  # noqa: E402,F401
from shell_launcher import (LinuxShell, PlanRun, Shell, WinePrefix, WineShell,  # noqa: E402,F401
                            copied_wine_prefix, drop_reports, next_report, processes_mentioning)
from site_server import SiteServer  # noqa: E402,F401

import valdenne_build  # noqa: E402  the build's values (build/linux/generated, on PYTHONPATH)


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


def installed_browser():
    """The browser the Linux shell's discovery finds first when nothing names one."""
    for candidate in valdenne_build.LINUX_BROWSER_CANDIDATES:
        if "/" not in candidate:
            candidate = shutil.which(candidate)
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise SystemExit("no Chromium-based browser installed")
