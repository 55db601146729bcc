"""Runtime behaviours the stand-in plays for the program, each run through Valdenne.exe
under Wine (commands of wine_session.py):

    webview2-waits <runner.exe> <Valdenne.exe> <client.dll>
    webview2-missing-body <runner.exe> <Valdenne.exe> <client.dll>
    webview2-close-while-pending <runner.exe> <Valdenne.exe> <client.dll>
    webview2-silent-failures <runner.exe> <Valdenne.exe> <client.dll>
    webview2-unanswerable <runner.exe> <Valdenne.exe> <client.dll>
    webview2-hostile <runner.exe> <Valdenne.exe> <client.dll>
    webview2-process-failures <runner.exe> <Valdenne.exe> <client.dll>

Each one registers the stand-in for the user, runs the program against one scenario of it
and compares the stand-in's log, the program's stderr and its exit code with what the
program must have done.
"""

import valdenne_build
from wine_session import (CORS, REFUSAL, S_OK, STATUS_FAIL_FAST, Checks, check_closed_by_page,
                          check_runtime_rules, exit_code, install_runtime, load_session,
                          register_runtime, run_standin, unregister_runtime)
from wine_session import fixed_values

FATAL = "Failed to setup app: runtime error: failed to create webview: "
# What the program gives each of the runtime's completions.
DEADLINE = "60 s"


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
        x = Checks(f"webview2-waits {name}")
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


def headers_of(answer):
    return sorted((name.lower(), value) for name, value in answer.get("headers", []))


def lower(headers):
    return sorted((name.lower(), value) for name, value in headers)


def webview2_missing_body(state, runner, program, client):
    """Bridge calls handed over as a real runtime does it, without Content-Length: a JSON
    call of the bridge that arrives with nothing lost its body and is answered so that the
    page's fetch fails (no access-control headers), and the page's resend by web message
    gets the call through; a JSON call the page marks as empty on purpose is read as {}, and
    empty bytes and a stranger's call keep their usual answers."""
    run = with_runtime(state, runner, program, client, "missing-body",
                       [("webview2-missing-body", "missing-body", 60)])["webview2-missing-body"]
    x = Checks("webview2-missing-body")
    check_runtime_rules(x, run)
    check_ran_page(x, run)
    x.equal([line for line in run.events("request") if any(
        name.lower() == "content-length" for name, _ in line.get("headers", []))], [],
        "requests that carried a Content-Length")
    for request in ("null-content", "empty-content"):
        answer = answer_of(run, request)
        x.equal(answer.get("status"), 400, f"{request}: status")
        x.equal([name for name, _ in headers_of(answer) if name.startswith("access-control-")],
                [], f"{request}: access-control headers (the page's fetch must fail)")
    x.equal([(line["step"], line.get("script")) for line in run.calls("WebView.ExecuteScript")],
            [("resent-as-message",
              'window.__TRUSS_BRIDGE__.runCallback(52, "missing channel id header")')],
            "the answer to the call sent again as a web message")
    for request in ("empty-on-purpose", "empty-bytes"):
        answer = answer_of(run, request)
        x.equal((answer.get("status"), headers_of(answer), answer.get("body")),
                (200, lower(REFUSAL), '"missing channel id header"'),
                f"{request}: the usual answer")
    x.check("stranger-null-content" not in [line.get("request") for line in run.events("answer")],
            "a call with a wrong key and no body was answered")
    x.equal(run.stderr.count("wrong key"), 1, "stderr lines about a wrong key")
    return x.report()


def webview2_close_while_pending(state, runner, program, client):
    """The page closes itself while a request is pending and more traffic follows at once:
    the controller is closed after the event, what still arrives runs no command, the held
    request is let go, and the user's close then ends the program with 0."""
    run = with_runtime(state, runner, program, client, "close-while-pending",
                       [("webview2-close-while-pending", "close-while-pending", 60)])[
        "webview2-close-while-pending"]
    x = Checks("webview2-close-while-pending")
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
    x = Checks("webview2-silent-failures subscription")
    check_runtime_rules(x, run)
    check_fatal(x, run, "add_NavigationStarting failed (HRESULT 0x8007000E")
    x.equal([line.get("hr") for line in run.calls("WebView.add_NavigationStarting")],
            ["0x8007000E"], "the refused subscription")
    failed |= x.report()

    run = runs["webview2-fail-answers"]
    x = Checks("webview2-silent-failures answers")
    check_runtime_rules(x, run)
    check_ran_page(x, run)
    # Each line: the URL, the call that failed and its HRESULT (with the system's text).
    lines = [line.partition(": Not ready.")[0] for line in run.stderr.splitlines()
             if line.startswith("webview2: ")]
    url = "http://ipc.localhost/plugin%3Awindow%7Cinternal_toggle_maximize"
    x.equal(lines, [
        f"webview2: the answer to {url} could not be given: put_Response failed (HRESULT 0x80070015",
        f"webview2: the failure answer to {url} could not be given: put_Response failed "
        "(HRESULT 0x80070015",
        f"webview2: the answer to {url} could not be given: Complete failed (HRESULT 0x80070015",
    ], "stderr lines of answers that could not be given")
    for found in run.events("key-found"):
        x.check(found["key"][:-1] not in run.stderr, "stderr quotes the bridge key")
    failed |= x.report()
    return failed


BODYLESS_500 = (500, "Internal Server Error", "")
# Answers the runtime won't take, or takes only at once: every request of the shell's
# schemes ends answered or held, and none goes on to the network (the stand-in records
# such a request as a broken rule). Per scenario: what each request of the page ends with,
# (status, reason, body) with the headers the answer must carry, or None for held, and the
# calls that must have failed on stderr.
UNANSWERABLE = [
    # The runtime gives no deferral: each answer is put before the handler returns, and a
    # request the host leaves unanswered gets a body-less 500 (it can't be held).
    ("deferral-refused", "refuse-deferral:0x80004005", {
        "preflight": ((200, "OK", ""), CORS + [("Access-Control-Allow-Headers", "*")]),
        "refused": ((200, "OK",
                     '"Command plugin:window|internal_toggle_maximize not allowed by ACL"'),
                    REFUSAL),
        "wrong-key": (BODYLESS_500, []),
        "get": ((405, "Method Not Allowed", "only POST and OPTIONS are allowed"),
                CORS + [("Content-Type", "text/plain")]),
        "asset": ((404, "Not Found", ""), []),
    }, "no deferral for"),
    # The answer isn't created, or isn't taken: a body-less 500 with the answer's
    # access-control headers takes its place.
    ("response-not-created", "fail-response-once:0x8007000E", {
        "preflight": (BODYLESS_500, CORS + [("Access-Control-Allow-Headers", "*")]),
        "refused": (BODYLESS_500, CORS),
        "wrong-key": None,
        "get": (BODYLESS_500, CORS),
        "asset": (BODYLESS_500, []),
    }, "CreateWebResourceResponse failed"),
    ("put-response-failed", "fail-put-response-once:0x80070015", {
        "preflight": (BODYLESS_500, CORS + [("Access-Control-Allow-Headers", "*")]),
        "refused": (BODYLESS_500, CORS),
        "wrong-key": None,
        "get": (BODYLESS_500, CORS),
        "asset": (BODYLESS_500, []),
    }, "put_Response failed"),
    # Not even the 500 is taken: held until the web view closes.
    ("response-never-created", "fail-response:0x8007000E",
     {"preflight": None, "refused": None, "wrong-key": None, "get": None, "asset": None},
     "CreateWebResourceResponse failed"),
    ("put-response-always-failed", "fail-put-response:0x80070015",
     {"preflight": None, "refused": None, "wrong-key": None, "get": None, "asset": None},
     "put_Response failed"),
]


def webview2_unanswerable(state, runner, program, client):
    scenarios = [(f"webview2-{name}", scenario, 60) for name, scenario, _, _ in UNANSWERABLE]
    scenarios.append(("webview2-request-before-handler", "request-before-handler", 60))
    runs = with_runtime(state, runner, program, client, "unanswerable", scenarios)
    failed = 0
    for name, _, ends, failure in UNANSWERABLE:
        run = runs[f"webview2-{name}"]
        x = Checks(f"webview2-unanswerable {name}")
        check_runtime_rules(x, run)
        check_ran_page(x, run)
        answers = {}
        for line in run.events("answer"):
            answers.setdefault(line["request"], []).append(line)
        for request, end in ends.items():
            got = answers.get(request, [])
            if end is None:
                x.equal(got, [], f"{request}: answers of a held request")
                continue
            (status, reason, body), headers = end
            if len(got) != 1:
                x.check(False, f"{request}: {len(got)} answers, expected one")
                continue
            x.equal((got[0].get("status"), got[0].get("reason"), got[0].get("body")),
                    (status, reason, body), f"{request}: status, reason, body")
            x.equal(headers_of(got[0]), lower(headers), f"{request}: headers")
        x.check(failure in run.stderr, f"stderr lacks {failure!r}")
        failed |= x.report()

    run = runs["webview2-request-before-handler"]
    x = Checks("webview2-unanswerable request-before-handler")
    check_runtime_rules(x, run)
    check_ran_page(x, run)
    x.check([line for line in run.events("request") if line.get("step") == "setup"],
            "the stand-in sent no request before the handler")
    # Held, then let go with the document that was there before the first navigation.
    x.equal([(line.get("step"), line.get("status"), line.get("headers"), line.get("body"))
             for line in run.events("answer") if line.get("request") == "before-handler"],
            [("start-navigation", 400, [], "")],
            "answers to the request that came before the handler")
    failed |= x.report()
    return failed


# What a hostile page can make the program hold or read is bounded.
HELD_LIMIT = valdenne_build.HELD_REQUEST_LIMIT
HOSTILE_WRONG_KEYS = 40
TOO_LARGE_BODY = fixed_values.LIMIT_TEXTS["requestBody"]
TOO_LARGE_MESSAGE = fixed_values.LIMIT_TEXTS["webMessage"]
WRONG_KEY_LINE = "bridge: a request carried a wrong key; it was not run and is not answered"


def webview2_hostile(state, runner, program, client):
    """A page floods wrong keys, sends a body and a web message over the limit, and reloads
    itself: the program holds no more than its limit (the oldest is let go, body-less and
    without access-control headers, so that the page's fetch fails), lets the rest go with
    the document, reads no more of the body than one byte past the limit, refuses both with
    their usual failures, and writes a few wrong-key lines, not one per request."""
    run = with_runtime(state, runner, program, client, "hostile",
                       [("webview2-hostile", "hostile", 60)])["webview2-hostile"]
    x = Checks("webview2-hostile")
    check_runtime_rules(x, run)
    check_ran_page(x, run)
    answers = {}
    for line in run.events("answer"):
        answers.setdefault(line["request"], []).append(line)
    let_go = HOSTILE_WRONG_KEYS - HELD_LIMIT
    for i in range(HOSTILE_WRONG_KEYS):
        request = f"wrong-key-{i}"
        when = "wrong-keys" if i < let_go else "reload"
        x.equal([(a.get("step"), a.get("status"), a.get("headers"), a.get("body"))
                 for a in answers.get(request, [])], [(when, 400, [], "")],
                f"{request}: let go")
    body = (answers.get("large-body") or [{}])[0]
    x.equal((body.get("status"), body.get("reason"), body.get("body")),
            (400, "Bad Request", TOO_LARGE_BODY), "large-body: status, reason, body")
    x.equal(headers_of(body), lower(CORS + [("Content-Type", "text/plain")]),
            "large-body: headers")
    read = sum(line.get("read", 0) for line in run.calls("Stream.Read")
               if line.get("tag") == "large-body")
    x.equal(read, 1024 * 1024 + 1, "bytes of the large body read")
    x.equal([line.get("script") for line in run.calls("WebView.ExecuteScript")
             if line.get("step") == "large-message"],
            [f'console.error("{TOO_LARGE_MESSAGE}")'], "the answer to the large message")
    x.equal(run.stderr.count(WRONG_KEY_LINE), valdenne_build.WRONG_KEY_LINES_PER_SECOND,
            "wrong-key lines on stderr")
    return x.report()


INVALID_STATE = "0x8007139F"
RESTART_LINE = "valdenne: starting the engine again"
LOST_LINE = "valdenne: the window's browser is gone; ending the shell"
LOST_DIALOG = "The pages stopped working twice in a row, so the program has to close."
# The process failures the stand-in raises (standin_page.cpp), and what the learner gets:
# per scenario the reloads, the environments created (with the completions' results), the
# exit code, and lines the program must write (with how many times, None: at least once).
PROCESS_FAILURES = [
    ("render-exited", dict(reloads=1, environments=[S_OK], lines={
        "valdenne: the page's render process exited (crashed, exit code 5)": 1})),
    # An older runtime's args carry the kind alone.
    ("render-exited-kind-only", dict(reloads=1, environments=[S_OK], lines={
        "valdenne: the page's render process exited (unexpected)": 1})),
    ("helpers-exited", dict(reloads=0, environments=[S_OK], lines={
        "valdenne: the engine's frame render process exited (terminated, exit code 9)": 1,
        "valdenne: the engine's GPU process exited (crashed, exit code 3, GPU process)": 1,
        "valdenne: the engine's utility process exited (out of memory, exit code 1, "
        "Audio Service)": 1,
        "valdenne: the engine's sandbox helper process exited (launch failed, exit code 2)": 1,
        "valdenne: the engine's unknown process exited (integrity failure, exit code 4)": 1,
        # Raised twice; said once.
        "valdenne: the page's render process unresponsive (unresponsive, exit code 259)": 1})),
    ("browser-exited", dict(reloads=0, environments=[S_OK, S_OK], lines={RESTART_LINE: 1})),
    ("browser-exited-exit-first", dict(reloads=0, environments=[S_OK, S_OK],
                                       lines={RESTART_LINE: 1})),
    # The old browser still holds the folder: refused (and at once again, by Microsoft's
    # loader), tried again once it has exited.
    ("browser-exited-busy", dict(reloads=0,
                                 environments=[S_OK, INVALID_STATE, INVALID_STATE, S_OK],
                                 lines={RESTART_LINE: 1})),
    # Before the first navigation: the navigation brings a new renderer anyway.
    ("render-exited-during-start", dict(reloads=0, environments=[S_OK], lines={
        "valdenne: the page's render process exited (crashed, exit code 5)": 1})),
    # Inside the program's nested wait for a script's registration: the failed step hands
    # over to the restart.
    ("browser-exited-during-start", dict(reloads=0, environments=[S_OK, S_OK], lines={
        "valdenne: the engine died while starting": 1, RESTART_LINE: 1})),
    # A second death soon after the restart: the dialog, then exit code 1.
    ("browser-exited-twice", dict(reloads=0, environments=[S_OK, S_OK], exit=1,
                                  lines={RESTART_LINE: 1, LOST_LINE: 1})),
]


def webview2_process_failures(state, runner, program, client):
    """What each failure of the runtime's processes makes of the learner's window: a dead
    page reloaded with the same key, helpers only reported, a dead browser replaced by a
    new environment and controller in the same window (once per death, in either order of
    its events, after the old browser let go of the folder), and a second death ending the
    program through its dialog. Nothing is recovered inside the runtime's handlers."""
    scenarios = [(f"webview2-{name}", name, 90) for name, _ in PROCESS_FAILURES]
    runs = with_runtime(state, runner, program, client, "process-failures", scenarios)
    failed = 0
    for name, expected in PROCESS_FAILURES:
        run = runs[f"webview2-{name}"]
        x = Checks(f"webview2-process-failures {name}")
        check_runtime_rules(x, run)
        x.check("timed-out" not in run.facts, "the program did not end")
        code = expected.get("exit", 0)
        x.equal(exit_code(run.facts), code, "exit code")
        if code:
            x.equal(run.facts.get("dialog-title"), ["Error"], "the dialog's title")
            x.check(any(LOST_DIALOG in text for text in run.facts.get("dialog-text", [])),
                    f"the dialog lacks {LOST_DIALOG!r}")
        else:
            x.check("dialog-title" not in run.facts, "a dialog appeared")
        x.equal(len(run.calls("WebView.Reload")), expected["reloads"], "reloads")
        x.equal([line.get("hr") for line in run.events("completion")
                 if line.get("of") == "CreateEnvironment"], expected["environments"],
                "environments created")
        x.equal(len(run.calls("Environment.CreateCoreWebView2Controller")),
                expected["environments"].count(S_OK), "controllers created")
        # Each creation ran after the handler that reported the failure had returned.
        for i, line in enumerate(run.log):
            if line.get("event") != "handler-returned" or line.get("name") not in (
                    "ProcessFailed", "BrowserProcessExited"):
                continue
            raised = max(j for j in range(i) if run.log[j].get("event") in (
                "process-failed", "browser-process-exited"))
            inside = [entry for entry in run.log[raised:i]
                      if str(entry.get("call", "")).startswith(("Create", "Environment.Create"))
                      or entry.get("call") in ("WebView.Reload", "WebView.Navigate")]
            x.equal(inside, [], f"calls inside the {line.get('name')} handler")
        if name == "browser-exited-busy":
            exited = [i for i, line in run.indexed(event="browser-process-exited")]
            retried = [i for i, line in run.indexed(event="completion", of="CreateEnvironment")]
            x.check(exited and len(retried) == 4 and retried[3] > exited[0],
                    "the environment was tried again before the old browser's exit")
        keys = {line.get("key") for line in run.events("page-started")}
        x.check(len(keys) == 1 and "" not in keys, f"the key changed or was missing: {keys}")
        if not code:
            answered = [line for line in run.events("answer")
                        if line.get("request") == "call-with-key"]
            x.check(answered and all(line.get("status") == 200 for line in answered),
                    "the call with the key after the failure was not answered")
        for text, count in expected["lines"].items():
            x.equal(run.stderr.count(text), count, f"lines {text!r}")
        failed |= x.report()
    return failed


BEHAVIOUR_COMMANDS = {
    "webview2-waits": webview2_waits,
    "webview2-missing-body": webview2_missing_body,
    "webview2-close-while-pending": webview2_close_while_pending,
    "webview2-silent-failures": webview2_silent_failures,
    "webview2-unanswerable": webview2_unanswerable,
    "webview2-hostile": webview2_hostile,
    "webview2-process-failures": webview2_process_failures,
}
