"""Runtime behaviours the stand-in plays for the program, each run through Valdenne.exe
under Wine (commands of wine_session.py):

    webview2-waits <runner.exe> <Valdenne.exe> <client.dll>
    webview2-missing-body <runner.exe> <Valdenne.exe> <client.dll>
    webview2-close-while-pending <runner.exe> <Valdenne.exe> <client.dll>
    webview2-silent-failures <runner.exe> <Valdenne.exe> <client.dll>

Each one registers the stand-in for the user, runs the program against one scenario of it
and compares the stand-in's log, the program's stderr and its exit code with what the
program must have done.
"""

from wine_session import (STATUS_FAIL_FAST, Expectations, check_closed_by_page,
                          check_runtime_rules, exit_code, install_runtime, load_session,
                          register_runtime, run_standin, unregister_runtime)

FATAL = "Failed to setup app: runtime error: failed to create webview: "
# What the program gives each of the runtime's completions.
DEADLINE = "60 s"
UNREADABLE_BODY = "the request body could not be read"


def with_runtime(state, runner, program, client, name, scenarios):
    """Runs `scenarios` ((run name, stand-in scenario, timeout) each) with the stand-in
    registered for the user; returns the runs by name."""
    session = load_session(state)
    register_runtime(state, session, "HKCU", install_runtime(state, name, client))
    try:
        return {run_name: run_standin(state, runner, program, run_name, scenario, timeout=timeout)
                for run_name, scenario, timeout in scenarios}
    finally:
        unregister_runtime(state, session, "HKCU")


def check_fatal(x, run, *expected):
    x.check("dialog-title" not in run.facts, "a dialog appeared")
    x.equal(exit_code(run.facts), STATUS_FAIL_FAST, "exit code")
    for text in (FATAL, *expected):
        x.check(text in run.stderr, f"stderr lacks {text!r}")
    x.equal(run.calls("WebView.Navigate"), [], "navigations")


def check_ran_page(x, run):
    x.equal(exit_code(run.facts), 0, "exit code after the main window closed")
    x.check("timed-out" not in run.facts, "the program did not end after its window closed")
    x.equal([line.get("uri") for line in run.calls("WebView.Navigate")],
            ["https://app.valdenne.com/"], "navigations")


# Completions that come late (seconds) or never: the program waits for a late one, and
# ends through the fatal path, naming what did not come, when the deadline has passed.
WAITS = [
    ("late", "late:1500", None),
    ("silent-environment", "silent-environment", "the WebView2 environment did not arrive"),
    ("silent-script", "silent-script",
     "the runtime's confirmation of added script 4 did not arrive"),
]


def webview2_waits(state, runner, program, client):
    runs = with_runtime(state, runner, program, client, "waits",
                        [(f"webview2-{name}", scenario, 120) for name, scenario, _ in WAITS])
    failed = 0
    for name, _, missing in WAITS:
        run = runs[f"webview2-{name}"]
        x = Expectations(f"webview2-waits {name}")
        check_runtime_rules(x, run)
        if missing is None:
            check_ran_page(x, run)
        else:
            check_fatal(x, run, f"{missing} within {DEADLINE}")
            x.check(run.events("completion-withheld"), "the stand-in withheld nothing")
        failed |= x.report()
    return failed


def answer_of(run, request):
    answers = [line for line in run.events("answer") if line.get("request") == request]
    return answers[0] if len(answers) == 1 else {"answers": len(answers)}


def webview2_missing_body(state, runner, program, client):
    """POSTs that announced a body the runtime doesn't give in full get the 400 answer of a
    request that can't be read; one that announced none is a valid request."""
    run = with_runtime(state, runner, program, client, "missing-body",
                       [("webview2-missing-body", "missing-body", 60)])["webview2-missing-body"]
    x = Expectations("webview2-missing-body")
    check_runtime_rules(x, run)
    check_ran_page(x, run)
    for request in ("null-content", "short-body"):
        answer = answer_of(run, request)
        x.equal((answer.get("status"), answer.get("reason")), (400, "Bad Request"),
                f"{request}: status and reason")
        x.check(str(answer.get("body", "")).startswith(UNREADABLE_BODY),
                f"{request}: body {answer.get('body')!r}")
    valid = answer_of(run, "no-body")
    x.check(valid.get("status") not in (None, 400), f"no-body: answered {valid!r}")
    return x.report()


def webview2_close_while_pending(state, runner, program, client):
    """The page closes itself while a request is pending and more traffic follows at once:
    the controller is closed after the event, what still arrives runs no command, the held
    request is let go, and the user's close then ends the program with 0."""
    run = with_runtime(state, runner, program, client, "close-while-pending",
                       [("webview2-close-while-pending", "close-while-pending", 60)])[
        "webview2-close-while-pending"]
    x = Expectations("webview2-close-while-pending")
    check_runtime_rules(x, run)
    check_ran_page(x, run)
    check_closed_by_page(x, run)
    late = answer_of(run, "after-close")
    x.equal((late.get("status"), late.get("body")), (500, "failed to acquire webview reference"),
            "the bridge request after the close")
    x.equal([line for line in run.calls("WebView.ExecuteScript")
             if line.get("step") == "window-close"], [], "scripts run for the message after the close")
    # The message after the close carries a wrong key: read, it would add a second line.
    x.equal(run.stderr.count("wrong key"), 1, "stderr lines about a wrong key")
    after = (run.events("windows") or [{}])[0]
    x.equal((after.get("container"), after.get("main")), (False, True),
            "after the page closed itself: container, main window")
    x.equal({tag: kinds for tag, kinds in after.get("live", {}).items() if tag != "runtime"}, {},
            "objects the program still holds after the page closed (the pending request's too)")
    return x.report()


# Failures the runtime reports that must not pass silently: a refused subscription ends the
# start with its HRESULT; an answer that can't be given is one stderr line with the URL.
def webview2_silent_failures(state, runner, program, client):
    runs = with_runtime(state, runner, program, client, "silent-failures",
                        [("webview2-fail-subscription", "fail-subscription:0x8007000E", 60),
                         ("webview2-fail-answers", "fail-answers:0x80070015", 60)])
    failed = 0
    run = runs["webview2-fail-subscription"]
    x = Expectations("webview2-silent-failures subscription")
    check_runtime_rules(x, run)
    check_fatal(x, run, "add_NavigationStarting failed (HRESULT 0x8007000E")
    x.equal([line.get("hr") for line in run.calls("WebView.add_NavigationStarting")],
            ["0x8007000E"], "the refused subscription")
    failed |= x.report()

    run = runs["webview2-fail-answers"]
    x = Expectations("webview2-silent-failures answers")
    check_runtime_rules(x, run)
    check_ran_page(x, run)
    # Each line: the URL, the call that failed and its HRESULT (with the system's text).
    lines = [line.partition(": Not ready.")[0] for line in run.stderr.splitlines()
             if line.startswith("webview2: ")]
    url = "http://ipc.localhost/plugin%3Awindow%7Cinternal_toggle_maximize"
    x.equal(lines, [
        f"webview2: the answer to {url} could not be given: put_Response failed (HRESULT 0x80070015",
        f"webview2: the answer to {url} could not be given: Complete failed (HRESULT 0x80070015",
    ], "stderr lines of answers that could not be given")
    for found in run.events("key-found"):
        x.check(found["key"][:-1] not in run.stderr, "stderr quotes the bridge key")
    failed |= x.report()
    return failed


BEHAVIOUR_COMMANDS = {
    "webview2-waits": webview2_waits,
    "webview2-missing-body": webview2_missing_body,
    "webview2-close-while-pending": webview2_close_while_pending,
    "webview2-silent-failures": webview2_silent_failures,
}
