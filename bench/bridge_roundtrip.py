#!/usr/bin/python3
"""Bridge round-trip benchmark: `__TRUSS_BRIDGE__.invoke` from a real page to the shell and
back, over each transport, next to a plain fetch to a loopback HTTP server.

Usage: bench/bridge_roundtrip.py [--shells linux,windows] [--shell build/linux/valdenne]
                                 [--windows-build build/windows] [--rounds 100] [--batch 10]
                                 [--runs 3]

Both shells in one run, one after the other: the Linux shell, then Valdenne.exe under Wine
(through Microsoft's loader beside it) against the Chromium-backed WebView2 runtime, in a
Wine prefix and virtual display of the benchmark's own (build/windows/wine-bench). Under
Wine a bridge call crosses more than a real runtime's: the runtime hands each request,
answer and web message between Chromium and the program over the DevTools protocol (a
WebSocket to Chromium, a hop through Wine's sockets and threads), where a real runtime
makes an in-process call. So the Windows figures bound the program's share from above and
compare runs of the program with each other; they are not what a learner's Windows
machine shows.

The shell runs against the stand-in site; its pages (tests/support/site/bench/) time
calls made one after the other with performance.now(), which ticks in 0.1 ms in a page:
each sample is the mean of a batch of consecutive calls, and the figures are medians of
those samples.
- custom scheme: invoke of a refused command ("http://ipc.localhost/..."), taking turns
  with a fetch that makes the same request (method, headers, body) to a loopback server
  in this script, which answers with the same bytes as the shell (TCP_NODELAY, keep-alive);
- post message: the same invoke from a page whose content-security policy blocks
  http://ipc.localhost, so the bridge falls back to its post-message transport.
Prints medians and quartiles per run; targets (the Linux shell's): custom scheme <= 0.7 x
the plain fetch, post message <= 0.3 ms. Also prints the shell's peak RSS (VmHWM) after the
calls (under Wine: Valdenne.exe's process, Wine's own share included). The Linux shell runs
under a virtual display when there is none.
"""

import argparse
import json
import os
import shutil
import socket
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_support as support  # noqa: E402

COMMAND = "plugin:window|internal_toggle_maximize"
REFUSAL = json.dumps("Command %s not allowed by ACL" % COMMAND).encode()


def shell_answer(status_line, headers, body=b""):
    lines = [status_line] + ["%s: %s" % pair for pair in headers]
    lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


# What the shell answers on its custom scheme, as HTTP/1.1 on the wire.
PREFLIGHT = shell_answer("HTTP/1.1 200 OK", [
    ("Access-Control-Allow-Origin", "*"),
    ("Access-Control-Expose-Headers", "Truss-Response"),
    ("Access-Control-Allow-Headers", "*"),
])
REFUSED = shell_answer("HTTP/1.1 200 OK", [
    ("Access-Control-Allow-Origin", "*"),
    ("Access-Control-Expose-Headers", "Truss-Response"),
    ("Content-Type", "application/json"),
    ("Truss-Response", "error"),
], REFUSAL)


class LoopbackServer:
    """Answers every OPTIONS like the shell's preflight answer and every POST like its
    refusal: fixed bytes, keep-alive, Nagle's algorithm off."""

    def __init__(self):
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._socket.bind(("127.0.0.1", 0))
        self._socket.listen(16)
        self.port = self._socket.getsockname()[1]
        self.requests = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self._socket.accept()
            except OSError:
                return
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        buffered = b""
        with connection:
            while True:
                while b"\r\n\r\n" not in buffered:
                    chunk = connection.recv(65536)
                    if not chunk:
                        return
                    buffered += chunk
                head, buffered = buffered.split(b"\r\n\r\n", 1)
                length = 0
                for line in head.split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value.strip())
                while len(buffered) < length:
                    chunk = connection.recv(65536)
                    if not chunk:
                        return
                    buffered += chunk
                buffered = buffered[length:]
                self.requests += 1
                connection.sendall(PREFLIGHT if head.startswith(b"OPTIONS ") else REFUSED)

    def stop(self):
        self._socket.close()


def one_run(options, site, baseline, target):
    custom = "/bench/custom_scheme.html?baseline=%d&rounds=%d&batch=%d" % (
        baseline.port, options.rounds, options.batch)
    posted = "/bench/post_message.html?rounds=%d&batch=%d" % (options.rounds, options.batch)
    site.set_plan(["/", custom, posted])
    support.drop_reports(site)
    shell = support.start_shell(target, site)
    try:
        first = support.next_report(site, custom, options.timeout)
        second = support.next_report(site, posted, options.timeout) if first else None
        rss = shell.peak_rss_kib()
    finally:
        code, stderr = support.stop_shell(shell)
    if first is None or second is None:
        sys.exit("the pages did not report (shell exit %s):\n%s" % (code, stderr))
    results = {}
    for report in (first, second):
        for result in report.get("results", []):
            results[result["check"]] = result.get("saw")
    return results, rss


def check_answers(results):
    """The timed calls must be the real refusal, over the transport meant."""
    refusal = "Command %s not allowed by ACL" % COMMAND
    answers = results["first answers"]
    if answers["invoke"] != {"rejected": refusal}:
        sys.exit("custom scheme: unexpected answer %s" % answers["invoke"])
    if answers["fetch"] != {"resolved": ["error", refusal]}:
        sys.exit("plain fetch: unexpected answer %s" % answers["fetch"])
    if results["first answer"] != {"rejected": refusal}:
        sys.exit("post message: unexpected answer %s" % results["first answer"])


def windows_target(options, scratch):
    """Valdenne.exe under Wine in the benchmark's own session: a virtual display and a
    fresh prefix with the runtime laid in (a minute or so to make)."""
    build = os.path.abspath(options.windows_build)
    program = os.path.join(build, "Valdenne.exe")
    runner = os.path.join(build, "tests", "windows", "wine_runner.exe")
    runtime = os.path.join(build, "tests", "windows", "webview2_chromium",
                           "EmbeddedBrowserWebView.dll")
    missing = [path for path in (program, runner, runtime) if not os.path.exists(path)]
    if missing:
        sys.exit("the Windows build lacks %s: run `cmake --preset windows && cmake --build "
                 "--preset windows`, or pass --shells linux" % ", ".join(missing))
    state = os.path.join(build, "wine-bench")
    support.wine_session_setup(state)
    prefix = support.copied_wine_prefix(state, scratch, runtime)
    # As a learner's program runs: a standard user's, which takes its throw-away profile
    # from WEBVIEW2_USER_DATA_FOLDER as the Linux shell does.
    return support.WineShell(prefix, program, runner, integrity="medium"), state


def measure(options, site, baseline, target, label):
    all_samples = {"custom scheme": [], "plain fetch": [], "post message": []}
    peaks = []
    for run in range(options.runs):
        results, rss = one_run(options, site, baseline, target)
        check_answers(results)
        if rss:
            peaks.append(rss)
        line = []
        for name in all_samples:
            samples = [ms / 1000 for ms in results[name]]
            all_samples[name] += samples
            q1, median, q3 = support.quartiles_ms(samples)
            line.append("%s %.3f ms (%.3f-%.3f)" % (name, median, q1, q3))
        print("%s run %d: %s" % (label, run + 1, "; ".join(line)), flush=True)
    return all_samples, peaks


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shells", default="linux,windows",
                        help="which shells, in order: linux, windows or both")
    parser.add_argument("--shell", default=support.DEFAULT_SHELL, help="the Linux shell")
    parser.add_argument("--windows-build", default=support.DEFAULT_WINDOWS_BUILD,
                        help="the Windows build folder (Valdenne.exe, the runner, the runtime)")
    parser.add_argument("--rounds", type=int, default=100, help="samples per transport")
    parser.add_argument("--batch", type=int, default=10, help="calls per sample")
    parser.add_argument("--runs", type=int, default=3, help="starts of each shell")
    parser.add_argument("--timeout", type=float, default=120)
    options = parser.parse_args()
    shells = [name.strip() for name in options.shells.split(",") if name.strip()]
    if not shells or set(shells) - {"linux", "windows"}:
        parser.error("--shells takes linux, windows or both")
    options.shell = os.path.abspath(options.shell)
    if "linux" in shells:
        support.ensure_display()

    baseline = LoopbackServer()
    site = support.SiteServer(support.SITE, index="bench/start.html").start()
    scratch = tempfile.mkdtemp(prefix="valdenne-bench-")
    wine_state = None
    figures = {}
    print("load average before: %s" % support.load_average(), flush=True)
    try:
        for name in shells:
            if name == "linux":
                target = support.LinuxShell(options.shell)
            else:
                target, wine_state = windows_target(options, scratch)
            figures[name] = measure(options, site, baseline, target, name)
            if name == "windows":
                target.prefix.remove()
    finally:
        site.stop()
        baseline.stop()
        if wine_state:
            support.wine_session_teardown(wine_state)
        shutil.rmtree(scratch, ignore_errors=True)

    print("load average after: %s" % support.load_average())
    labels = {"linux": "Linux shell", "windows": "Valdenne.exe under Wine"}
    for name, (all_samples, peaks) in figures.items():
        print("== %s" % labels[name])
        medians = {kind: support.median_ms(samples) for kind, samples in all_samples.items()}
        for kind, samples in all_samples.items():
            q1, median, q3 = support.quartiles_ms(samples)
            print("%-14s median %.3f ms (quartiles %.3f-%.3f, n=%d)"
                  % (kind, median, q1, q3, len(samples)))
        print("custom scheme / plain fetch: %.2f%s"
              % (medians["custom scheme"] / medians["plain fetch"],
                 " (target <= 0.70)" if name == "linux" else ""))
        print("post message: %.3f ms%s" % (medians["post message"],
                                           " (target <= 0.300 ms)" if name == "linux" else ""))
        if peaks:
            print("shell peak RSS (VmHWM) after the calls: max %.1f MB over %d runs%s"
                  % (max(peaks) / 1024, len(peaks), " (target <= 8 MB)" if name == "linux"
                     else " (Valdenne.exe's process, Wine's share included)"))
    if len(figures) == 2:
        linux, windows = ({kind: support.median_ms(samples) for kind, samples in
                           figures[name][0].items()} for name in ("linux", "windows"))
        print("== under Wine / Linux shell (medians): custom scheme %.1fx, post message %.1fx; "
              "the runtime's DevTools hop is in the Wine figures, a real runtime has none"
              % (windows["custom scheme"] / linux["custom scheme"],
                 windows["post message"] / linux["post message"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
