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
import threading
import time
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
        while True:
            answer = self.message()
            if answer.get("id") == self._id:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})

    def message(self):
        """The next whole message: an answer or an event."""
        message = b""
        while True:
            first, data = self._frame()
            message += data
            if first & 0x80:
                return json.loads(message)

    def close(self):
        # Also ends a message() that another thread waits in.
        try:
            self._socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._socket.close()


def page_targets(profile):
    """The page targets of the browser whose --user-data-dir is `profile`, as its DevTools
    endpoint lists them. OSError or ValueError while it writes its port or doesn't listen."""
    with open(os.path.join(profile, "DevToolsActivePort")) as handle:
        port = int(handle.readline())
    with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=10) as answer:
        return [target for target in json.load(answer) if target.get("type") == "page"]


def devtools_page(profiles, title, deadline=20):
    """A DevTools session on the page titled `title` of a browser running on one of the
    folders `profiles()` names (its --user-data-dir, where it writes its port).

    Waits until that browser listens and lists the page: a slow machine may have written
    the port file before the endpoint takes connections, or a browser that ended may have
    left its file behind in a profile that another browser runs on."""
    give_up = time.monotonic() + deadline
    while True:
        why = "no browser's DevTools port file"
        for profile in profiles():
            try:
                targets = page_targets(profile)
            except (OSError, ValueError) as error:
                why = str(error)
                continue
            for target in targets:
                if target.get("title") == title:
                    return _DevToolsSocket(target["webSocketDebuggerUrl"])
            why = "no page titled %r" % title
        if time.monotonic() > give_up:
            raise RuntimeError("%s within %d s" % (why, deadline))
        time.sleep(0.1)


# Headers the engine adds to a page's request of its own accord.
_ENGINE_HEADERS = re.compile(r"^(sec-.*|referer|user-agent|accept(-.*)?|origin)$")


def _sent_request(request):
    """What a request carried to the shell, as the engine reports it: the headers that the
    page's side set (the key by its length alone: nobody reads it from a report) and the
    body: byte values for an octet stream, text otherwise."""
    headers = {name.lower(): value for name, value in request.get("headers", {}).items()}
    body = b"".join(base64.b64decode(entry.get("bytes", ""))
                    for entry in request.get("postDataEntries", []))
    if not body and "postData" in request:
        body = request["postData"].encode()
    seen = {"method": request.get("method"),
            "headerNames": sorted(name for name in headers if not _ENGINE_HEADERS.match(name)),
            "contentType": headers.get("content-type"),
            "keyLength": len(headers.get("truss-invoke-key", "")),
            "callbackIsNumber": headers.get("truss-callback", "").isdigit()}
    if seen["contentType"] == "application/octet-stream":
        seen["bytes"] = list(body)
    else:
        seen["text"] = body.decode(errors="replace")
    return seen


class RequestObserver:
    """The requests a page sends to the shell's "ipc" scheme as they reach the engine, and
    their answers' headers: a DevTools session of the test's own on the page, which only
    watches (Network domain), so the shell and its page run as ever. The page asks for it
    through the harness: {"observe": "start"} before its calls, {"observe": "take",
    "count": n} after its n calls, which answers {"requests": [...]} in the order they left.
    Other requests go on to `actor`."""

    PREFIX = "http://ipc.localhost/"

    def __init__(self, profiles, actor):
        self.profiles = profiles
        self.actor = actor
        self._session = None
        self._requests = {}  # DevTools request id -> what we saw, in the order they left
        self._lock = threading.Lock()

    def __call__(self, request):
        what = request.get("observe")
        if what is None:
            return self.actor(request)
        try:
            if what == "start":
                return self._start(request.get("title", ""))
            if what == "take":
                return self._take(request.get("count", 1))
        except (RuntimeError, OSError, ValueError) as error:
            return {"error": str(error)}
        return {"error": "observe what? %r" % what}

    def _start(self, title):
        self._stop()
        self._session = devtools_page(self.profiles, title)
        self._session.call("Network.enable")
        self._requests = {}
        self._reader = threading.Thread(target=self._read, args=(self._session,), daemon=True)
        self._reader.start()
        return {"started": True}

    def _read(self, session):
        try:
            while True:
                event = session.message()
                params = event.get("params", {})
                with self._lock:
                    if event.get("method") == "Network.requestWillBeSent":
                        request = params.get("request", {})
                        # The engine's own preflights are no request of the page's.
                        preflight = request.get("method") == "OPTIONS" and any(
                            name.lower() == "access-control-request-method"
                            for name in request.get("headers", {}))
                        if request.get("url", "").startswith(self.PREFIX) and not preflight:
                            seen = _sent_request(request)
                            seen["command"] = urllib.parse.unquote(
                                request["url"][len(self.PREFIX):])
                            self._requests[params["requestId"]] = seen
                    elif (event.get("method") == "Network.responseReceived"
                          and params.get("requestId") in self._requests):
                        response = params.get("response", {})
                        headers = {name.lower(): value
                                   for name, value in response.get("headers", {}).items()}
                        exposed = [name.strip().lower() for name in
                                   headers.get("access-control-expose-headers", "").split(",")]
                        self._requests[params["requestId"]]["answer"] = {
                            "status": response.get("status"),
                            "kind": headers.get("truss-response"),
                            "kindExposed": "truss-response" in exposed}
        except (RuntimeError, OSError, ValueError):
            pass  # the session closed

    def _take(self, count):
        # Until the page's requests are all here with their answers: the page asks once its
        # calls have settled, but the session's events may still be on their way.
        give_up = time.monotonic() + 15
        while time.monotonic() < give_up:
            with self._lock:
                seen = list(self._requests.values())
            if len(seen) >= count and all("answer" in request for request in seen):
                break
            time.sleep(0.05)
        self._stop()
        with self._lock:
            return {"requests": list(self._requests.values())}

    def _stop(self):
        if self._session is not None:
            self._session.close()
            self._reader.join(timeout=10)
            self._session = None


class DevToolsInput:
    """Mouse input for a page that no X input reaches (the Chromium-backed WebView2
    runtime's headless page): the same requests as XInput, dispatched through Chromium's
    DevTools endpoint, whose port Chromium writes into its profile. Screen and viewport
    points coincide in a headless page (it lies at the screen's origin)."""

    def __init__(self, profiles):
        self.profiles = profiles  # -> the folders Chromium may run on (its --user-data-dir)
        self.log = []
        self._offsets = {}  # page title -> what the page took for its viewport's offset

    def __call__(self, request):
        try:
            page = devtools_page(self.profiles, request.get("title", ""))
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
