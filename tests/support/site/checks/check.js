// Self-checking pages for the browser tests of the whole shell. A page runs its checks,
// sends what each one saw to the stand-in server in one report, and goes on to the page
// the server names next. The pages only observe; the harness holds the expectations.
//
// Load this file first in the head: it is then the page's first script, and records what
// the bridge looked like before the page's own code ran, and the console from the start.
(() => {
  const bridge = window.__TRUSS_BRIDGE__;
  const metadata = bridge && bridge.metadata;
  const firstLook = {
    presenceFlag: window.isTrussShell,
    invoke: bridge ? typeof bridge.invoke : "no bridge object",
    windowLabel: metadata ? metadata.currentWindow.label : null,
    webviewLabel: metadata ? metadata.currentWebview.label : null,
  };

  // What the page's console shows of the bridge and the shell: warnings and errors.
  const consoleLines = [];
  for (const level of ["warn", "error"]) {
    const original = console[level];
    console[level] = (...parts) => {
      consoleLines.push({level, text: parts.map(String).join(" ")});
      original.apply(console, parts);
    };
  }
  const unhandled = [];
  window.addEventListener("unhandledrejection", (event) => unhandled.push(String(event.reason)));

  const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  window.Checks = {
    firstLook,
    console: consoleLines,
    unhandled,
    delay,

    // Settles `promise` into what a check can report: {resolved: value} or {rejected: text}.
    // A call that never settles is reported as such instead of stalling the whole suite.
    async settle(promise, timeoutMs = 5000) {
      let timer;
      const timeout = new Promise((resolve) => {
        timer = setTimeout(() => resolve({pending: `no answer within ${timeoutMs} ms`}),
                           timeoutMs);
      });
      const outcome = promise.then((value) => ({resolved: value}),
                                   (error) => ({rejected: String(error)}));
      const result = await Promise.race([outcome, timeout]);
      clearTimeout(timer);
      return result;
    },

    // Waits until `condition()` holds, for at most `timeoutMs`; returns whether it did.
    async until(condition, timeoutMs = 3000) {
      const deadline = Date.now() + timeoutMs;
      while (!condition()) {
        if (Date.now() > deadline) return false;
        await delay(20);
      }
      return true;
    },

    // Every request to the shell's "ipc" scheme that has been answered, as the page's own
    // resource timing lists it: the command, when it left (on the clock of events'
    // timeStamp) and the answer's status and content type. The bridge's own requests are
    // beyond the page's scripts otherwise: their headers and bodies carry the key. Entries
    // arrive a little after their answer.
    recordIpcRequests() {
      const prefix = "http://ipc.localhost/";
      const requests = [];
      performance.setResourceTimingBufferSize(10000);
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          if (!entry.name.startsWith(prefix)) continue;
          requests.push({command: decodeURIComponent(entry.name.slice(prefix.length)),
                         startTime: entry.startTime,
                         answer: {status: entry.responseStatus, contentType: entry.contentType}});
        }
      }).observe({type: "resource", buffered: true});
      return requests;
    },

    // The first of `requests` (from recordIpcRequests) to `command` that left at `since`
    // (a performance.now() time) or later, once it has arrived; undefined if none comes.
    async ipcRequestSince(requests, command, since) {
      const find = () => requests.find((r) => r.command === command && r.startTime >= since);
      await Checks.until(() => find() !== undefined);
      return find();
    },

    // The `count` requests to the shell's "ipc" scheme that `send()` makes, as the engine
    // receives them, with their answers' headers (RequestObserver in
    // tests/browser/shell_harness.py): {value: what send() gave, requests: [...]}, or
    // {error} when the harness can't watch.
    async requestsSentBy(send, count = 1) {
      const started = await Checks.act({observe: "start"});
      if (started.error) return {error: started.error};
      const value = await send();
      const taken = await Checks.act({observe: "take", count});
      return taken.error ? {value, error: taken.error} : {value, requests: taken.requests};
    },

    // Asks the harness for real input (see XInput in tests/browser/shell_harness.py).
    async act(request) {
      const response = await fetch("/act", {
        method: "POST",
        headers: {"Content-Type": "application/json"},
        body: JSON.stringify({title: document.title, ...request}),
      });
      return response.json();
    },

    // Screen points for real input. Where the viewport lies on the screen is learnt from
    // the pointer, which the harness moves into the window first. Returns
    // {centre(element) -> [x, y]}, or {error} when the pointer never came.
    async screen() {
      let offset = null;
      const learn = (event) => {
        offset = [event.screenX - event.clientX, event.screenY - event.clientY];
      };
      window.addEventListener("mousemove", learn);
      // Asked again when no motion came: a document that has just loaded may not take
      // input yet on a busy machine, and the engine drops what arrives before then.
      let pointed = {};
      for (let attempt = 0; attempt < 3 && offset === null; attempt++) {
        pointed = await Checks.act({point: "centre"});
        if (pointed.error) break;  // the harness could not move it: no point in asking again
        await Checks.until(() => offset !== null, 1500);
      }
      window.removeEventListener("mousemove", learn);
      if (offset === null) return {error: pointed.error || "the pointer never came"};
      return {
        centre(element) {
          const box = element.getBoundingClientRect();
          return [offset[0] + box.left + box.width / 2, offset[1] + box.top + box.height / 2];
        },
      };
    },

    async run(checks) {
      const results = [];
      for (const [name, check] of Object.entries(checks)) {
        let saw;
        try {
          saw = await check();
        } catch (error) {
          saw = {threw: String(error)};
        }
        results.push({check: name, saw});
      }
      await Checks.report(results);
    },

    // Sends the results and goes on to the page the server names next.
    async report(results) {
      const response = await fetch("/report", {
        method: "POST",
        headers: {"Content-Type": "application/json"},
        body: JSON.stringify({page: location.pathname, url: location.href, results}),
      });
      const answer = await response.json();
      if (answer.next) location.href = answer.next;
    },
  };
})();
