#!/usr/bin/python3
"""The floor of the bridge's transports: the same engine paths without the shell.

Usage: bench/devtools_floor.py [--engine /usr/lib/chromium/chromium] [--rounds 100]

Starts the engine alone over a DevTools pipe, as the shell does, with a page that makes
calls one after the other and that this script answers as the shell would:
- post message: the page calls a binding; the answer is a Runtime.evaluate in the page;
- custom scheme: the page POSTs to http://ipc.localhost/; the request is paused by the
  browser-wide Fetch interception and fulfilled (Fetch.fulfillRequest).
Prints the median round trip of each: what bench/bridge_roundtrip.py's figures can't go
below on this machine, whatever the shell does (this client is Python, so a little slower
than the shell at its own part).
"""

import argparse
import fcntl
import json
import os
import shlex
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_support as support  # noqa: E402


class Pipe:
    """The engine's end of --remote-debugging-pipe: commands on its fd 3, replies on 4."""

    def __init__(self, executable, arguments):
        self._commands, engine_commands = socket.socketpair()
        self._replies, engine_replies = socket.socketpair()
        # Above every number the child is given, so that moving them can't clobber one.
        command_fd = fcntl.fcntl(engine_commands.fileno(), fcntl.F_DUPFD, 10)
        reply_fd = fcntl.fcntl(engine_replies.fileno(), fcntl.F_DUPFD, 10)

        def map_descriptors():
            os.dup2(command_fd, 3)
            os.dup2(reply_fd, 4)

        # Descriptors are closed after map_descriptors runs; 3 and 4 are kept.
        self.process = subprocess.Popen(
            [executable, "--remote-debugging-pipe"] + arguments, preexec_fn=map_descriptors,
            pass_fds=(3, 4, command_fd, reply_fd), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        for fd in (command_fd, reply_fd):
            os.close(fd)
        engine_commands.close()
        engine_replies.close()
        self._buffer = b""
        self._next_id = 0

    def send(self, method, params=None, session=None):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self._commands.sendall(json.dumps(message).encode() + b"\0")
        return self._next_id

    def read(self):
        while b"\0" not in self._buffer:
            chunk = self._replies.recv(65536)
            if not chunk:
                raise SystemExit("the engine closed its pipe")
            self._buffer += chunk
        text, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, params=None, session=None):
        wanted = self.send(method, params, session)
        while True:
            message = self.read()
            if message.get("id") == wanted:
                return message.get("result", {})

    def stop(self):
        try:
            os.killpg(self.process.pid, 9)
        except OSError:
            pass
        self.process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--engine", default="/usr/lib/chromium/chromium")
    parser.add_argument("--rounds", type=int, default=100)
    parser.add_argument("--batch", type=int, default=10)
    options = parser.parse_args()
    support.ensure_display()

    site = support.SiteServer(support.SITE).start()
    profile = tempfile.mkdtemp(prefix="valdenne-bench-floor-")
    arguments = ["--user-data-dir=" + profile, "--no-first-run", "--test-type",
                 "--app=data:text/html,"] + shlex.split(site.browser_arguments())
    if os.geteuid() == 0:
        arguments.append("--no-sandbox")
    print("load average before: %s" % support.load_average())
    pipe = Pipe(options.engine, arguments)
    try:
        while True:
            pages = [target for target in pipe.call("Target.getTargets")["targetInfos"]
                     if target["type"] == "page"]
            if pages:
                break
            time.sleep(0.05)
        session = pipe.call("Target.attachToTarget",
                            {"targetId": pages[0]["targetId"], "flatten": True})["sessionId"]
        pipe.call("Runtime.enable", session=session)
        pipe.call("Runtime.addBinding", {"name": "echo"}, session)
        pipe.call("Fetch.enable", {"patterns": [{"urlPattern": "http://ipc.localhost/*",
                                                 "requestStage": "Request"}]})
        results = {}
        for mode, name in (("message", "post message (binding, Runtime.evaluate)"),
                           ("fetch", "custom scheme (Fetch.requestPaused, fulfillRequest)")):
            results[name] = answer_calls(pipe, session, mode, options)
    finally:
        pipe.stop()
        site.stop()
        shutil.rmtree(profile, ignore_errors=True)
    print("load average after: %s" % support.load_average())
    for name, samples in results.items():
        print("bare DevTools %s: median %.3f ms (n=%d batches of %d)"
              % (name, statistics.median(samples), len(samples), options.batch))
    return 0


def answer_calls(pipe, session, mode, options):
    """Loads the echo page in `mode` and answers its calls; returns its samples (ms)."""
    pipe.send("Page.navigate", {"url": "https://app.valdenne.com/bench/devtools_echo.html"
                                "?mode=%s&rounds=%d&batch=%d" % (mode, options.rounds,
                                                                 options.batch)}, session)
    while True:
        message = pipe.read()
        method = message.get("method")
        if method == "Fetch.requestPaused":
            request = message["params"]["request"]
            headers = [{"name": "Access-Control-Allow-Origin", "value": "*"}]
            if request["method"] == "OPTIONS":
                headers.append({"name": "Access-Control-Allow-Headers", "value": "*"})
            pipe.send("Fetch.fulfillRequest", {
                "requestId": message["params"]["requestId"], "responseCode": 200,
                "responseHeaders": headers, "body": "Im9rIg=="})  # "ok" as JSON
        elif method == "Runtime.bindingCalled":
            payload = json.loads(message["params"]["payload"])
            if "samples" in payload:
                return payload["samples"]
            pipe.send("Runtime.evaluate", {"expression": "__answer(%d)" % payload["id"]},
                      session)


if __name__ == "__main__":
    sys.exit(main())
