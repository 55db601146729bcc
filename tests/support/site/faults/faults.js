// Pages of the engine-fault tests. A page reports what it saw to the stand-in server
// and goes where the server's answer says; the test drives the shell around them.
window.Faults = {
  async report(results = {}) {
    const response = await fetch("/report", {
      method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify({page: location.pathname, results: Object.entries(results).map(
          ([check, saw]) => ({check, saw}))}),
    });
    return response.json();
  },

  // Reports until the server names a next page, then goes there.
  async holdUntilReleased(intervalMs = 200) {
    for (;;) {
      const answer = await this.report({holding: true});
      if (answer.next) {
        location.href = answer.next;
        return;
      }
      await new Promise((resolve) => setTimeout(resolve, intervalMs));
    }
  },

  // Settles a bridge call into {resolved} or {rejected}; a call that never settles says so.
  async settle(promise, timeoutMs = 5000) {
    let timer;
    const timeout = new Promise((resolve) => {
      timer = setTimeout(() => resolve({pending: `no answer within ${timeoutMs} ms`}), timeoutMs);
    });
    const outcome = promise.then((value) => ({resolved: value}),
                                 (error) => ({rejected: String(error)}));
    const result = await Promise.race([outcome, timeout]);
    clearTimeout(timer);
    return result;
  },
};
