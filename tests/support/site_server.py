#!/usr/bin/python3
"""The local stand-in of the site: serves a folder over HTTPS on loopback.

The shell reaches it as https://app.valdenne.com/ because the caller maps that host to
loopback in the engine's arguments and trusts exactly the throw-away certificate made
here. The same server also stands in for a host of another site,
https://other.valdenne.test/, so that pages can leave the site's origin. Pages report
what they see with POST /report; each report is printed (CLI) or handed to the caller (as
a module, for the browser tests). A page that needs real input asks for it with POST /act,
which the caller's `actor` performs (the browser tests drive the mouse with it). Files
under /checks/downloads/ are sent as attachments, so that the engine downloads them.

As a module:   server = SiteServer(root, index="index.html"); server.start(); ...
As a program:  site_server.py --root DIR   prints one JSON line {"port", "spki", "cert"},
               then one line per report, until it is stopped.
"""

import argparse
import base64
import http.server
import json
import os
import queue
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HOST_NAME = "app.valdenne.com"
OTHER_HOST_NAME = "other.valdenne.test"
SITE = "https://%s/" % HOST_NAME
DOWNLOADS = "/checks/downloads/"


def make_certificate(folder):
    """A self-signed certificate for both host names; returns (cert, key, spki) where spki
    is the base64 SHA-256 of the certificate's public key, the form the engine's SPKI list
    takes."""
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=" + HOST_NAME,
         "-addext", "subjectAltName=DNS:%s,DNS:%s" % (HOST_NAME, OTHER_HOST_NAME),
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    public_key = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"],
                                check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=public_key,
                         check=True, capture_output=True).stdout
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der,
                            check=True, capture_output=True).stdout
    return cert, key, base64.b64encode(digest).decode()


def _names(entry, report):
    """Whether a plan entry names the page that sent `report`. A path is a page of the site
    with any query and fragment; an entry with a query, a fragment or a host of its own
    names exactly that address."""
    url = report.get("url")
    if url is None:
        return entry == report.get("page")
    address = urllib.parse.urljoin(SITE, entry)
    if "?" in entry or "#" in entry:
        return address == url
    return address == urllib.parse.urljoin(url, urllib.parse.urlsplit(url).path)


class _Handler(http.server.SimpleHTTPRequestHandler):
    server_version = "ValdenneStandIn/1"
    protocol_version = "HTTP/1.1"

    def __init__(self, *args, site=None, **kwargs):
        self.site = site
        super().__init__(*args, directory=site.root, **kwargs)

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, format, *args):
        pass

    def end_headers(self):
        # Every test page must be fetched fresh: a cached page would hide a restart.
        self.send_header("Cache-Control", "no-store")
        if urllib.parse.urlsplit(self.path).path.startswith(DOWNLOADS):
            self.send_header("Content-Disposition", "attachment")
        super().end_headers()

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        self.site._saw_request(self.command, path, self.headers)
        if path == "/":
            self.path = "/" + self.site.index
        super().do_GET()

    def _answer_json(self, value):
        self._answer(json.dumps(value).encode(), "application/json")

    def _answer_html(self, text):
        self._answer(text.encode(), "text/html; charset=utf-8")

    def _answer(self, answer, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        self.site._saw_request(self.command, path, self.headers)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        if path == "/hostile/form-echo":
            # A form's post: the page that answers it tells its size.
            self._answer_html("<p>posted %d bytes</p>" % length)
            return
        if path not in ("/report", "/act"):
            self.send_error(404)
            return
        try:
            message = json.loads(body)
        except ValueError:
            self.send_error(400, "body is not JSON")
            return
        if path == "/report":
            self._answer_json(self.site._take_report(message))
        elif self.site.actor is None:
            self._answer_json({"error": "nobody performs input here"})
        else:
            self._answer_json(self.site.actor(message))


class SiteServer:
    """Serves `root` over HTTPS on 127.0.0.1 with a fresh certificate.

    `plan` is an optional list of pages, each a path on the site or a whole URL (with a
    query or a fragment if need be): a report from one page is answered with the next page
    of the plan ({"next": page or None}), so self-checking pages can walk a whole suite in
    one run of the shell. A report names its page by path ("page") and, optionally, by its
    whole address ("url"); the plan entry it matched is added to it as "planEntry".

    `actor`, if set, performs the input that pages ask for: a function from the request
    (a JSON value) to the answer (a JSON value), called on the server's thread."""

    def __init__(self, root, index="index.html", plan=None):
        self.root = os.path.abspath(root)
        self.index = index
        self.plan = list(plan or [])
        self.reports = queue.Queue()
        self.actor = None
        self.requests = []  # (monotonic time, method, path, cookie header)
        self._lock = threading.Lock()
        self._folder = tempfile.TemporaryDirectory(prefix="valdenne-site-")
        self.cert, self.key, self.spki = make_certificate(self._folder.name)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, self.key)
        handler = lambda *a, **k: _Handler(*a, site=self, **k)
        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self._httpd.daemon_threads = True
        self._httpd.socket = context.wrap_socket(self._httpd.socket, server_side=True)
        self.port = self._httpd.server_address[1]
        self._thread = None

    def browser_arguments(self):
        """What the engine needs to reach this server as https://app.valdenne.com/ and to
        trust exactly its certificate."""
        return ('--host-resolver-rules="MAP %s 127.0.0.1:%d, MAP %s 127.0.0.1:%d" '
                '--ignore-certificate-errors-spki-list=%s'
                % (HOST_NAME, self.port, OTHER_HOST_NAME, self.port, self.spki))

    def start(self):
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._httpd.shutdown()
        self._httpd.server_close()
        self._folder.cleanup()

    def set_plan(self, plan):
        with self._lock:
            self.plan = list(plan)

    def first_request_time(self, path):
        with self._lock:
            for when, method, seen, _ in self.requests:
                if seen == path and method == "GET":
                    return when
        return None

    def _saw_request(self, method, path, headers):
        with self._lock:
            self.requests.append((time.monotonic(), method, path, headers.get("Cookie")))

    def _take_report(self, report):
        with self._lock:
            for position, entry in enumerate(self.plan):
                if _names(entry, report):
                    report["planEntry"] = entry
                    self.reports.put(report)
                    if position + 1 == len(self.plan):
                        return {"next": None}
                    # Whole addresses: the page that goes on may be on another host.
                    return {"next": urllib.parse.urljoin(SITE, self.plan[position + 1])}
        self.reports.put(report)
        return {"next": None}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--index", default="index.html")
    options = parser.parse_args()
    # Stopped with SIGTERM too (a background job of a script ignores SIGINT): its
    # certificate's folder goes with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    site = SiteServer(options.root, options.index).start()
    print(json.dumps({"port": site.port, "spki": site.spki, "cert": site.cert,
                      "arguments": site.browser_arguments()}), flush=True)
    try:
        while True:
            report = site.reports.get()
            for line in report.get("lines", []):
                print(line, flush=True)
    except KeyboardInterrupt:
        pass
    finally:
        site.stop()


if __name__ == "__main__":
    sys.exit(main())
