// Pages of the engine-fault tests. A page reports what it saw to the stand-in server
// and goes where the server's answer says; the test drives the shell around them.
window.Faults = {
  ...window.SiteReport,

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
};
