// Pages of the benchmarks under bench/: they time calls in the page and send the samples
// to the stand-in server, which hands them to the benchmark script.
window.Bench = {
  params: new URLSearchParams(location.search),

  // Per-call milliseconds of `rounds` batches of `batch` calls made one after the other,
  // after `warmup` batches that aren't kept. Timers in a page tick in 0.1 ms, so a sample
  // is the mean of a batch. `calls` maps a name to a function returning a promise; the
  // batches of all names take turns, so that they share whatever the machine is doing.
  async time(calls, rounds, warmup, batch) {
    const samples = Object.fromEntries(Object.keys(calls).map((name) => [name, []]));
    for (let i = 0; i < warmup + rounds; ++i) {
      for (const [name, call] of Object.entries(calls)) {
        const start = performance.now();
        for (let j = 0; j < batch; ++j) await call();
        const took = (performance.now() - start) / batch;
        if (i >= warmup) samples[name].push(took);
      }
    }
    return samples;
  },

  // Runs `call` once; what it settled to, for the report.
  async settle(call) {
    try {
      return {resolved: await call()};
    } catch (error) {
      return {rejected: String(error)};
    }
  },

  async report(results) {
    const response = await fetch("/report", {
      method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify({page: location.pathname + location.search, results: Object.entries(
          results).map(([check, saw]) => ({check, saw}))}),
    });
    const answer = await response.json();
    if (answer.next) location.href = answer.next;
  },
};
