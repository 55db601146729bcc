// Self-checking pages for the browser tests of the whole shell. A page runs its checks,
// sends what each one saw to the stand-in server in one report, and goes on to the page
// the server names next. The pages only observe; the harness holds the expectations.
window.Checks = {
  // Settles `promise` into what a check can report: {resolved: value} or {rejected: text}.
  // A call that never settles is reported as such instead of stalling the whole suite.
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
    const response = await fetch("/report", {
      method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify({page: location.pathname, results}),
    });
    const answer = await response.json();
    if (answer.next) location.href = answer.next;
  },
};
