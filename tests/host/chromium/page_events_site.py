#!/usr/bin/python3
"""The site of the engine's page-event browser test, on http://127.0.0.1:PORT/.

Usage: page_events_site.py PORT

Every page is sent with Cache-Control: no-store, as the real site's are, so that a step
back in the history loads the page again instead of taking it from a cache.
"""

import http.server
import sys
import urllib.parse

REPORT = """<script>
  // Tells the test where this document is, each time it is shown: loaded, or taken back
  // from the back-forward cache.
  window.addEventListener('pageshow', () => chrome.webview.postMessage(JSON.stringify(
      {step: 'loaded', url: location.href, title: document.title})));
</script>"""

PAGES = {
    "/a.html": "<!doctype html><title>a</title>" + REPORT + """
        <a id=link href="/b.html">b</a>
        <form id=form method=post action="/posted"><input name=x value=1></form>""",
    "/b.html": "<!doctype html><title>b</title>" + REPORT,
    "/refused.html": "<!doctype html><title>refused</title>" + REPORT,
    "/framed.html": "<!doctype html><title>framed</title>" + REPORT + """
        <iframe id=frame src="/frame.html"></iframe>""",
    "/frame.html": "<!doctype html><title>frame</title><p>frame",
    "/popup.html": "<!doctype html><title>popup</title><p>popup",
    "/download.html": "<!doctype html><title>download</title>" + REPORT + """
        <script>window.marker = 'still here';</script>
        <a id=file href="/report.txt">report</a>""",
    "/drop.html": """<!doctype html><title>drop</title>""" + REPORT + """
        <script>
          // Every drag event any listener of the page could get.
          window.seen = [];
          for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
            window.addEventListener(type, (e) => { seen.push('window ' + type); }, true);
            document.addEventListener(type, (e) => { seen.push(type); e.preventDefault(); });
          }
        </script>
        <textarea id=text style="position:absolute;left:0;top:0;width:300px;height:200px"></textarea>
        <iframe id=frame src="/drop_frame.html"
                style="position:absolute;left:400px;top:0;width:300px;height:200px"></iframe>""",
    "/drop_frame.html": """<!doctype html><title>drop frame</title><script>
          window.seen = [];
          for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
            document.addEventListener(type, (e) => { seen.push(type); e.preventDefault(); });
          }
        </script><body style="height:100%">frame""",
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/redirect":
            target = urllib.parse.parse_qs(url.query).get("to", ["/b.html"])[0]
            self.send(302, headers=[("Location", target)])
        elif url.path == "/report.txt":
            self.send(200, b"report\n", [("Content-Type", "text/plain"),
                                         ("Content-Disposition", "attachment; filename=report.txt")])
        elif url.path in PAGES:
            self.send(200, PAGES[url.path].encode(), [("Content-Type", "text/html")])
        else:
            self.send(404)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        body = ("<!doctype html><title>posted</title>" + REPORT).encode()
        self.send(200, body, [("Content-Type", "text/html")])


if __name__ == "__main__":
    http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
