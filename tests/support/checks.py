"""The collector of a test's checks, for the browser, Wine and installer tests alike.

Two ways of reporting, one count:
- expect(name, saw, want), expect_in(...), table(expected, seen): named checks that print
  "ok   NAME" or "FAIL NAME: ..." as they are made (suites of many named cases);
- check(condition, message), equal(actual, expected, what): failures only, printed by
  report() as "FAILED (scope): ..." (a scenario with many facts to hold).
report() returns the exit status: 1 when anything failed. summary() is the closing line
CTest's output is read by: "N passed, N failed".
"""

import json


class Checks:
    def __init__(self, scope=None):
        self.scope = scope
        self.passed = 0
        self.failed = 0
        self.failures = []  # what check() and equal() found, until report()
        self._reported = 0

    # ---- named checks, printed as they are made ----

    def expect(self, name, saw, want):
        if saw == want:
            print("ok   %s" % name, flush=True)
            self.passed += 1
            return True
        print("FAIL %s: expected %s, saw %s" % (name, json.dumps(want), json.dumps(saw)),
              flush=True)
        self.failed += 1
        return False

    def expect_in(self, name, text, *pieces):
        missing = [piece for piece in pieces if piece not in text]
        self.expect(name, "has %s" % missing if missing else "has all", "has all")
        if missing:
            print("     the text was:\n%s" % text.rstrip(), flush=True)
        return not missing

    def expect_below(self, name, saw, bound):
        return self.expect("%s (%s, bound %s)" % (name, saw, bound),
                           saw is not None and saw < bound, True)

    def skip(self, name, why):
        """A case that can't apply here, and why in one line."""
        print("n/a  %s: %s" % (name, why), flush=True)

    def table(self, expected, seen, not_applicable=None):
        """Each expected {name: value} against what was seen; a name seen without an
        expectation fails too. `not_applicable` {name: why} are neither."""
        not_applicable = not_applicable or {}
        for name, want in expected.items():
            if name in not_applicable:
                self.skip(name, not_applicable[name])
            elif name not in seen:
                print("FAIL %s: the page never reported it" % name, flush=True)
                self.failed += 1
            elif seen[name] != want:
                print("FAIL %s: expected %s, the page saw %s" % (
                    name, json.dumps(want), json.dumps(seen[name])), flush=True)
                self.failed += 1
            else:
                print("ok   %s" % name, flush=True)
                self.passed += 1
        for name in sorted(set(seen) - set(expected) - set(not_applicable)):
            print("FAIL %s: reported but has no expectation (saw %s)" % (
                name, json.dumps(seen[name])), flush=True)
            self.failed += 1

    # ---- facts of a scenario, failures printed by report() ----

    def check(self, condition, message):
        if not condition:
            self.failures.append(message)
        return bool(condition)

    def equal(self, actual, expected, what):
        return self.check(actual == expected, f"{what}: {actual!r}, expected {expected!r}")

    def append(self, message):
        """A failure found some other way."""
        self.failures.append(message)

    def report(self):
        prefix = f"FAILED ({self.scope}):" if self.scope else "FAILED:"
        for failure in self.failures[self._reported:]:
            print(prefix, failure, flush=True)
        self._reported = len(self.failures)
        return 1 if self.failures or self.failed else 0

    def summary(self, suffix=""):
        failed = self.failed + len(self.failures)
        print("%d passed, %d failed%s" % (self.passed, failed, suffix), flush=True)
        return 1 if failed else 0
