// Pages that do what no site should: each sends the shell traffic meant to stall or
// exhaust it, then shows that the shell still answers. None of them knows the bridge's
// key; the requests they make by hand carry a made-up one.
window.Hostile = {
  IPC: "http://ipc.localhost/",
  MADE_UP_KEY: "0".repeat(20),
  REFUSED: "plugin:window|internal_toggle_maximize",

  ...window.SiteReport,

  // A bridge call through the page's own bridge object, and how long its answer took.
  async bridgeAnswers(timeoutMs = 20000) {
    const started = performance.now();
    const outcome = await this.settle(
        window.__TRUSS_BRIDGE__.invoke(this.REFUSED), timeoutMs);
    return {outcome, ms: Math.round(performance.now() - started)};
  },

  // A POST of the custom scheme by hand, complete but for the key.
  post(body, command = this.REFUSED) {
    return fetch(this.IPC + encodeURIComponent(command), {
      method: "POST",
      headers: {"Content-Type": "application/json", "Truss-Callback": "1", "Truss-Error": "2",
                "Truss-Invoke-Key": this.MADE_UP_KEY},
      body,
    });
  },

  // The same by XMLHttpRequest, settled with its status and text.
  postByXhr(body, command = this.REFUSED) {
    return new Promise((resolve, reject) => {
      const request = new XMLHttpRequest();
      request.open("POST", this.IPC + encodeURIComponent(command));
      for (const [name, value] of Object.entries({
        "Content-Type": "application/json", "Truss-Callback": "1", "Truss-Error": "2",
        "Truss-Invoke-Key": this.MADE_UP_KEY})) {
        request.setRequestHeader(name, value);
      }
      request.onload = () => resolve({status: request.status, body: request.responseText});
      request.onerror = () => reject(new Error("the request failed"));
      request.send(body);
    });
  },

  // What the shell runs in the page as console.error (the answer to an unreadable
  // web message), recorded from now on.
  recordConsoleErrors() {
    const seen = [];
    const original = console.error;
    console.error = (...args) => {
      seen.push(args.map(String).join(" "));
      original.apply(console, args);
    };
    return seen;
  },
};
