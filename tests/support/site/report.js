// What the fault and hostile-page tests' pages share: a page reports what it saw to the
// stand-in server (whose answer may name the next page), and settles a bridge call into
// what it can report.
window.SiteReport = {
  async report(results = {}) {
    const response = await fetch("/report", {
      method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify({page: location.pathname, results: Object.entries(results).map(
          ([check, saw]) => ({check, saw}))}),
    });
    return response.json();
  },

  // Settles a promise into {resolved} or {rejected}; one that never settles says so.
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
