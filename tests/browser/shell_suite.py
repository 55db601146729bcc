#!/usr/bin/python3
"""Browser tests of the whole shell: the real shell and engine against the stand-in site.

Usage: shell_suite.py --shell build/linux/valdenne --site tests/support/site

Each run starts the shell once and walks its plan of self-checking pages
(tests/support/site/checks/); RUNS share one user-data folder, so a later run sees what
an earlier one stored. EXPECTATIONS holds what every check must see. To add a check: add
it to a page (or a new page to a run's plan) and one row here.
"""

import argparse
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_harness  # noqa: E402

REFUSAL = "Command plugin:window|internal_toggle_maximize not allowed by ACL"

# Pages per run, in order; "/" is the start page (checks/suite.html).
RUNS = [
    ("first run", ["/", "/checks/custom_scheme.html", "/checks/post_message.html",
                   "/checks/storage_write.html"]),
    ("after a restart", ["/", "/checks/storage_read.html"]),
]

FIRST_SCRIPT = {"presenceFlag": True, "invoke": "function", "windowLabel": "main",
                "webviewLabel": "main"}

# check name -> what the page must see (compared as JSON values).
EXPECTATIONS = {
    "first run / first script sees the bridge": FIRST_SCRIPT,
    "first run / custom scheme: a command is refused": {"rejected": REFUSAL},
    "first run / custom scheme: GET is not allowed": {
        "status": 405, "body": "only POST and OPTIONS are allowed"},
    "first run / custom scheme: channel fetch without its header":
        {"rejected": "missing channel id header"},
    "first run / custom scheme: channel fetch of an unknown id": {"rejected": "data not found"},
    "first run / post message: the page's policy blocks the custom scheme": "blocked",
    "first run / post message: a command is refused": {"rejected": REFUSAL},
    "first run / post message: channel fetch without its header":
        {"rejected": "missing channel id header"},
    "first run / first run: storage written": {"localStorage": "kept", "cookie": True},
    "after a restart / first script sees the bridge": FIRST_SCRIPT,
    "after a restart / after a restart: storage kept": {"localStorage": "kept", "cookie": True},
}

# Per run: what the process itself must do.
PROCESS_EXPECTATIONS = {
    "exit code after SIGTERM": 0,
    "engine processes left behind": [],
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", required=True)
    parser.add_argument("--site", required=True)
    parser.add_argument("--timeout", type=float, default=60)
    options = parser.parse_args()
    shell_harness.ensure_display()

    seen = {}
    user_data = tempfile.mkdtemp(prefix="valdenne-profile-")
    site = shell_harness.SiteServer(options.site, index="checks/suite.html").start()
    try:
        for name, plan in RUNS:
            run = shell_harness.ShellRun(os.path.abspath(options.shell), site, user_data, plan,
                                         timeout=options.timeout).run()
            for check, saw in run.results.items():
                seen["%s / %s" % (name, check)] = saw
            seen["%s / exit code after SIGTERM" % name] = run.exit_code
            seen["%s / engine processes left behind" % name] = run.leftovers
            print("%s: pages %s; start -> first request for / %s; peak RSS %s KiB" % (
                name, run.pages_seen,
                "%.3f s" % run.start_to_first_request if run.start_to_first_request else "never",
                run.peak_rss_kib))
            if run.stderr.strip():
                print("%s: shell stderr:\n%s" % (name, run.stderr.rstrip()))
    finally:
        site.stop()
        shutil.rmtree(user_data, ignore_errors=True)

    expected = dict(EXPECTATIONS)
    for name, _ in RUNS:
        for check, value in PROCESS_EXPECTATIONS.items():
            expected["%s / %s" % (name, check)] = value
    passed = failed = 0
    for check, want in expected.items():
        if check not in seen:
            print("FAIL %s: the page never reported it" % check)
            failed += 1
        elif seen[check] != want:
            print("FAIL %s: expected %s, the page saw %s" % (
                check, json.dumps(want), json.dumps(seen[check])))
            failed += 1
        else:
            print("ok   %s" % check)
            passed += 1
    for check in sorted(set(seen) - set(expected)):
        print("FAIL %s: reported but has no expectation (saw %s)" % (check, json.dumps(seen[check])))
        failed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
