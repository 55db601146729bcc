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


class _DevToolsSocket:
    """The smallest WebSocket client the DevTools protocol needs: text frames, masked from
    the client, one command answered at a time."""

    def __init__(self, url, timeout=20):
        address = urllib.parse.urlsplit(url)
        self._socket = socket.create_connection((address.hostname, address.port), timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self._socket.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\n"
                              "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n"
                              % (address.path, address.netloc, key)).encode())
        self._buffer = b""
        while b"\r\n\r\n" not in self._buffer:
            self._buffer += self._receive()
        head, self._buffer = self._buffer.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("DevTools refused the connection: %r" % head[:80])
        self._id = 0

    def _receive(self):
        chunk = self._socket.recv(65536)
        if not chunk:
            raise RuntimeError("DevTools closed the connection")
        return chunk

    def _take(self, count):
        while len(self._buffer) < count:
            self._buffer += self._receive()
        taken, self._buffer = self._buffer[:count], self._buffer[count:]
        return taken

    def _frame(self):
        first, second = self._take(2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._take(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._take(8))[0]
        return first, self._take(length)

    def call(self, method, **params):
        self._id += 1
        payload = json.dumps({"id": self._id, "method": method, "params": params}).encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        else:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        masked = bytes(byte ^ mask[i % 4] for i, byte in enumerate(payload))
        self._socket.sendall(header + mask + masked)
        message = b""
        while True:
            first, data = self._frame()
            message += data
            if not first & 0x80:
                continue
            answer, message = json.loads(message), b""
            if answer.get("id") == self._id:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})

    def close(self):
        self._socket.close()


class DevToolsInput:
    """Mouse input for a page that no X input reaches (the Chromium-backed WebView2
    runtime's headless page): the same requests as XInput, dispatched through Chromium's
    DevTools endpoint, whose port Chromium writes into its profile. Screen and viewport
    points coincide in a headless page (it lies at the screen's origin)."""

    def __init__(self, profiles):
        self.profiles = profiles  # -> the folders Chromium may run on (its --user-data-dir)
        self.log = []
        self._offsets = {}  # page title -> what the page took for its viewport's offset

    def _page(self, title):
        for profile in self.profiles():
            try:
                with open(os.path.join(profile, "DevToolsActivePort")) as handle:
                    port = int(handle.readline())
            except (OSError, ValueError):
                continue
            with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port,
                                        timeout=10) as answer:
                targets = json.load(answer)
            for target in targets:
                if target.get("type") == "page" and target.get("title") == title:
                    return _DevToolsSocket(target["webSocketDebuggerUrl"])
        raise RuntimeError("no page titled %r" % title)

    def __call__(self, request):
        try:
            page = self._page(request.get("title", ""))
        except (RuntimeError, OSError, ValueError) as error:
            return {"error": str(error)}
        try:
            mouse = lambda kind, x, y, **more: page.call(  # noqa: E731
                "Input.dispatchMouseEvent", type=kind, x=x, y=y, **more)
            value = lambda expression: page.call(  # noqa: E731
                "Runtime.evaluate", expression=expression, returnByValue=True,
                awaitPromise=True)["result"].get("value")
            if request.get("point") == "centre":
                # The page learns screen points from this motion; the offset it learns is
                # kept to take its points back to the viewport's, which the protocol takes.
                value("window.__valdenneOffset = new Promise((resolve) => addEventListener("
                      "'mousemove', (e) => resolve([e.screenX - e.clientX, e.screenY - "
                      "e.clientY]), {once: true})), 0")
                x, y = value("[innerWidth >> 1, innerHeight >> 1]")
                mouse("mouseMoved", x - 1, y - 1)
                mouse("mouseMoved", x, y)
                self._offsets[request.get("title")] = value("window.__valdenneOffset")
            dx, dy = self._offsets.get(request.get("title")) or (0, 0)
            request_points = request
            request = {"clicks": [[x - dx, y - dy, n] for x, y, n in request.get("clicks", [])]}
            if "drag" in request_points:
                request["drag"] = [[x - dx, y - dy] for x, y in request_points["drag"]]
            for x, y, count in request.get("clicks", []):
                mouse("mouseMoved", x, y)
                for press in range(1, count + 1):
                    mouse("mousePressed", x, y, button="left", buttons=1, clickCount=press)
                    mouse("mouseReleased", x, y, button="left", buttons=0, clickCount=press)
            if "drag" in request:
                (x1, y1), (x2, y2) = request["drag"]
                mouse("mouseMoved", x1, y1)
                mouse("mousePressed", x1, y1, button="left", buttons=1, clickCount=1)
                for fraction in (0.02, 0.1, 0.5, 0.9, 1.0):
                    mouse("mouseMoved", x1 + (x2 - x1) * fraction, y1 + (y2 - y1) * fraction,
                          button="left", buttons=1)
                mouse("mouseReleased", x2, y2, button="left", buttons=0, clickCount=1)
            self.log.append(request_points)
            return {"done": True}
        except (RuntimeError, OSError, ValueError, KeyError, TypeError) as error:
            return {"error": str(error)}
        finally:
            page.close()
