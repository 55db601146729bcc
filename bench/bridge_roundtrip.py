#!/usr/bin/python3
"""Bridge round-trip benchmark: `__TRUSS_BRIDGE__.invoke` from a real page to the shell and
back, over each transport, next to a plain fetch to a loopback HTTP server.

Usage: bench/bridge_roundtrip.py [--shell build/linux/valdenne] [--rounds 100] [--batch 10]
                                 [--runs 3]

The shell runs against the stand-in site; its pages (tests/support/site/bench/) time
calls made one after the other with performance.now(), which ticks in 0.1 ms in a page:
each sample is the mean of a batch of consecutive calls, and the figures are medians of
those samples.
- custom scheme: invoke of a refused command ("http://ipc.localhost/..."), taking turns
  with a fetch that makes the same request (method, headers, body) to a loopback server
  in this script, which answers with the same bytes as the shell (TCP_NODELAY, keep-alive);
- post message: the same invoke from a page whose content-security policy blocks
  http://ipc.localhost, so the bridge falls back to its post-message transport.
Prints medians and quartiles per run; targets: custom scheme <= 0.7 x the plain fetch,
post message <= 0.3 ms. Also prints the shell's peak RSS (VmHWM) after the calls.
Runs under a virtual display when there is none.
"""

import argparse
import json
import os
import socket
import sys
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


def one_run(options, site, baseline):
    custom = "/bench/custom_scheme.html?baseline=%d&rounds=%d&batch=%d" % (
        baseline.port, options.rounds, options.batch)
    posted = "/bench/post_message.html?rounds=%d&batch=%d" % (options.rounds, options.batch)
    site.set_plan(["/", custom, posted])
    support.drop_reports(site)
    shell = support.start_shell(options.shell, site)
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", default=support.DEFAULT_SHELL)
    parser.add_argument("--rounds", type=int, default=100, help="samples per transport")
    parser.add_argument("--batch", type=int, default=10, help="calls per sample")
    parser.add_argument("--runs", type=int, default=3, help="starts of the shell")
    parser.add_argument("--timeout", type=float, default=120)
    options = parser.parse_args()
    options.shell = os.path.abspath(options.shell)
    support.ensure_display()

    baseline = LoopbackServer()
    site = support.SiteServer(support.SITE, index="bench/start.html").start()
    print("load average before: %s" % support.load_average(), flush=True)
    all_samples = {"custom scheme": [], "plain fetch": [], "post message": []}
    peaks = []
    try:
        for run in range(options.runs):
            results, rss = one_run(options, site, baseline)
            check_answers(results)
            if rss:
                peaks.append(rss)
            line = []
            for name in all_samples:
                samples = [ms / 1000 for ms in results[name]]
                all_samples[name] += samples
                q1, median, q3 = support.quartiles_ms(samples)
                line.append("%s %.3f ms (%.3f-%.3f)" % (name, median, q1, q3))
            print("run %d: %s" % (run + 1, "; ".join(line)), flush=True)
    finally:
        site.stop()
        baseline.stop()

    print("load average after: %s" % support.load_average())
    medians = {name: support.median_ms(samples) for name, samples in all_samples.items()}
    for name, samples in all_samples.items():
        q1, median, q3 = support.quartiles_ms(samples)
        print("%-14s median %.3f ms (quartiles %.3f-%.3f, n=%d)"
              % (name, median, q1, q3, len(samples)))
    print("custom scheme / plain fetch: %.2f (target <= 0.70)"
          % (medians["custom scheme"] / medians["plain fetch"]))
    print("post message: %.3f ms (target <= 0.300 ms)" % medians["post message"])
    if peaks:
        print("shell peak RSS (VmHWM) after the calls: max %.1f MB over %d runs (target <= 8 MB)"
              % (max(peaks) / 1024, len(peaks)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
