#!/usr/bin/python3
"""Browser tests of the whole shell: the real shell and engine against the stand-in site.

Usage: shell_suite.py --shell build/linux/valdenne --site tests/support/site
       shell_suite.py --program build/windows/Valdenne.exe --runner wine_runner.exe
                      --wine-state build/windows/wine --runtime EmbeddedBrowserWebView.dll
                      --site tests/support/site

Each run starts the shell once and walks its plan of self-checking pages
(tests/support/site/checks/, one page per theme); RUNS share one user-data folder, so a
later run sees what an earlier one stored. EXPECTATIONS holds what every check must see.
To add a check: add it to a page (or a new page to a run's plan) and one row here.

The second form runs the same suite against Valdenne.exe under Wine, in a copy of the Wine
session's prefix with the Chromium-backed WebView2 runtime laid in and Microsoft's loader
beside the program. ON_WINDOWS says which checks can't apply there, and why.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_harness  # noqa: E402
import fixed_values  # noqa: E402  (tests/support, on the path shell_harness sets)

OTHER_SITE = "https://other.valdenne.test"


def not_allowed(command):
    return {"rejected": "Command %s not allowed by ACL" % command}


def not_found(command):
    return {"rejected": "Command %s not found" % command}


REFUSAL = not_allowed("plugin:window|internal_toggle_maximize")["rejected"]
WRONG_KEY_LINE = "bridge: a request carried a wrong key; it was not run and is not answered"
TOO_LARGE_BODY = fixed_values.LIMIT_TEXTS["requestBody"]


def engine_windows(run):
    """{X window id: title} of the visible windows of the run's engine (Linux)."""
    windows = {}
    for pid in shell_harness.processes_mentioning(run.user_data):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                               capture_output=True, text=True).stdout.split()
        for window in found:
            windows[window] = subprocess.run(["xdotool", "getwindowname", window],
                                             capture_output=True, text=True).stdout.strip()
    return windows


def runtime_pages(profiles):
    """Titles of the page targets of the runtime's Chromium (Valdenne.exe under Wine)."""
    titles = []
    for profile in profiles():
        try:
            titles += [target.get("title") for target in shell_harness.page_targets(profile)]
        except (OSError, ValueError):
            continue
    return sorted(titles)


def closing_leaves(window, pages):
    """After a page's window.close(): whether the shell runs on, what is left (on Linux the
    engine's windows, one titled `window`; under Wine the runtime's pages, `pages`), and
    the user closing the window."""
    def after_plan(run, shell):
        linux = shell.target.kind == "linux"
        if linux:
            look, expected = lambda: sorted(engine_windows(run).values()), [window]
        else:
            look, expected = lambda: runtime_pages(run.site.actor.profiles), pages
        deadline = time.monotonic() + 15
        left = look()
        while left != expected and time.monotonic() < deadline:
            time.sleep(0.1)
            left = look()
        run.observations["what is left"] = left
        run.observations["the shell runs on after the page's close"] = shell.running()
        if linux:
            # The user closes the window, as with the keyboard.
            for found in engine_windows(run):
                subprocess.run(["xdotool", "windowfocus", "--sync", found, "key", "ctrl+w"],
                               capture_output=True)
        else:
            # The program's own window is what is left; the user closes it.
            shell.request_stop()
        shell.wait(15)
    return after_plan


# Pages per run, in order; "/" is the start page (checks/suite.html). Pages of other
# windows that report by themselves go in also_wait_for.
RUNS = [
    {"name": "first run",
     "plan": ["/", "/checks/bridge_globals.html", "/checks/encoder.html",
              "/checks/custom_scheme.html",
              # Browsers keep "|" and the like raw in a query; the page is a site page all the same.
              "/checks/post_message.html?q=a|b^{}`",
              "/checks/deep/link/origins.html?query=1#fragment",
              OTHER_SITE + "/checks/remote.html", "/checks/drag_regions.html",
              "/checks/drops.html", "/checks/windows.html", "/checks/storage_write.html"],
     "also_wait_for": ["/checks/popup.html"]},
    # close.html is the third document: its close does nothing.
    {"name": "after a restart", "plan": ["/", "/checks/storage_read.html",
                                     "/checks/close.html?stays"],
     "after_plan": closing_leaves("Closing itself", ["Closing itself"])},
    # close.html is the first document: its close asks the shell, which empties the window.
    {"name": "closing at once", "index": "checks/close.html", "plan": ["/"],
     "after_plan": closing_leaves("about:blank", [])},
]

FIRST_SCRIPT = {"presenceFlag": True, "invoke": "function", "windowLabel": "main",
                "webviewLabel": "main"}
HIDDEN = "---"  # neither writable, enumerable nor configurable
BRIDGE_MEMBERS = [
    "window.isTrussShell", "window.__TRUSS_BRIDGE__", "window.ipc",
    "window.__internal_unstable_listeners_function_id__", "window.__TRUSS_EVENT_GROUP__",
    "bridge.postMessage", "bridge.metadata", "bridge.__TRUSS_PATTERN__", "bridge.ipc",
    "bridge.convertFileSrc", "bridge.transformCallback", "bridge.unregisterCallback",
    "bridge.runCallback", "bridge.callbacks", "bridge.invoke", "bridge.plugins.path"]

SET_TITLE = "plugin:window|set_title"


def refused_set_title(**seen):
    return dict(seen, answer=not_allowed(SET_TITLE))


# The headers the bridge sets on a call.
BRIDGE_HEADERS = ["content-type", "truss-callback", "truss-error", "truss-invoke-key"]


def read_and_refused(content_type, header_names=BRIDGE_HEADERS, **body):
    """A call that the shell read and refused: what its one request carried as the engine
    received it (`body`: text= or bytes=; the key is 20 characters), and its answer."""
    request = dict({"method": "POST", "command": SET_TITLE, "headerNames": header_names,
                    "contentType": content_type, "keyLength": 20, "callbackIsNumber": True,
                    "answer": {"status": 200, "kind": "error", "kindExposed": True}}, **body)
    return refused_set_title(sent=[request])


def octets(values):
    return read_and_refused("application/octet-stream", bytes=values)


def json_text(text):
    return read_and_refused("application/json", text=text)


def plain_500(message):
    return {"status": 500, "kind": None, "contentType": "text/plain", "body": message}


NEVER_ANSWERED = {"pending": "no answer within 1500 ms"}


def fallback_call(answer, violations, warnings):
    return {"answer": answer, "policyViolations": violations, "consoleWarnings": warnings}


def frame(origin, application, group, first_script=FIRST_SCRIPT):
    return {"firstScript": first_script, "origin": origin, "applicationCommand": application,
            "groupCommand": group}


def presses(*outcomes):
    """What each press of a drag-region case did: the command sent, or nothing."""
    described = {"start": "start_dragging, default prevented, propagation stopped",
                 "maximise": "internal_toggle_maximize, default prevented, propagation stopped",
                 "nothing": "nothing"}
    return [described[outcome] for outcome in outcomes]


DRAG_REGIONS = {
    "plain mark, on the marked element": presses("start"),
    "plain mark, double press": presses("start", "maximise"),
    "plain mark, triple press": presses("start", "maximise", "nothing"),
    "true mark": presses("start"),
    "child of a plain mark": presses("nothing"),
    "child of a true mark": presses("nothing"),
    "child of a deep mark": presses("start"),
    "BUTTON inside a deep mark": presses("nothing"),
    "BUTTON with the mark itself": presses("start"),
    "false inside a deep mark": presses("nothing"),
    "child of false inside a deep mark": presses("nothing"),
    "another value goes outward to a deep mark": presses("start"),
    "another value goes outward to a plain mark": presses("nothing"),
    "A inside a deep mark": presses("nothing"),
    "INPUT inside a deep mark": presses("nothing"),
    "SELECT inside a deep mark": presses("nothing"),
    "TEXTAREA inside a deep mark": presses("nothing"),
    "LABEL inside a deep mark": presses("nothing"),
    "SUMMARY inside a deep mark": presses("nothing"),
    "contenteditable inside a deep mark": presses("nothing"),
    "contenteditable empty inside a deep mark": presses("nothing"),
    "contenteditable false inside a deep mark": presses("start"),
    "tabindex 0 inside a deep mark": presses("nothing"),
    "tabindex -1 inside a deep mark": presses("start"),
    **{"role %s inside a deep mark" % role: presses("nothing")
       for role in ["button", "link", "menuitem", "tab", "checkbox", "radio", "switch", "option"]},
    "role presentation inside a deep mark": presses("start"),
    "SVG inside a deep mark": presses("start"),
    "inside a shadow root of a deep mark": presses("start"),
    "BUTTON inside a shadow root of a deep mark": presses("nothing"),
    "outside any region": presses("nothing"),
    "synthetic: button 2, detail 1": presses("nothing"),
    "synthetic: button 0, detail 0": presses("nothing"),
}

def labels_path_and_pattern(path):
    return {
        "metadata": {"currentWindow": {"label": "main"}, "currentWebview": {"label": "main"}},
        "path": path, "pattern": {"pattern": "brownfield"}, "patternFrozen": True,
        "ipcObjectFrozen": True, "ipcPostMessage": "function", "dispatcherFrozen": True}


# check name -> what the page must see (compared as JSON values).
EXPECTATIONS = {
    "first run / first script sees the bridge": FIRST_SCRIPT,

    # The bridge's globals.
    "first run / globals: property attributes": dict(
        {member: HIDDEN for member in BRIDGE_MEMBERS}, **{"bridge.plugins": "wec"}),
    "first run / globals: assigning and deleting in sloppy code":
        {member: "ignored, ignored" for member in BRIDGE_MEMBERS},
    "first run / globals: assigning and deleting in strict code":
        {member: "TypeError, TypeError" for member in BRIDGE_MEMBERS},
    "first run / globals: labels, path plugin and pattern":
        labels_path_and_pattern({"sep": "/", "delimiter": ":"}),
    "first run / globals: the prototype of the page's objects stays open":
        {"frozen": False, "seen": "added"},
    "first run / globals: file addresses": {
        "asset": "http://asset.localhost/a%20b%2F%C3%BC.png",
        "ipc": "http://ipc.localhost/plugin%3Awindow%7Cset_title"},
    "first run / globals: callbacks": {
        "idsAreUint32": True, "mapHoldsThem": True, "onceRemovedItself": True,
        "unregistered": True, "calls": [["kept", 1], ["kept", 2], ["once", 3]],
        "unknownIdWarning": [
            "warn: truss: no callback with id <id>; this may happen when the page was reloaded "
            "while the shell was still running an asynchronous operation"]},
    "first run / globals: event dispatcher and event group": {
        "delivered": [{"event": "valdenne-check", "payload": "to one of two ids", "id": 1}],
        "removed": True, "unregisterListener": "function"},
    "first run / globals: plugins is an ordinary property": {"replaced": True, "restored": True},

    # The payload encoder: what left the page, and that the shell could read it.
    "first run / encoder: plain object": json_text('{"a":1,"s":"x","nested":[true,null]}'),
    "first run / encoder: map": json_text('{"k":1,"m":{"deep":"yes"}}'),
    "first run / encoder: byte values inside an object":
        json_text('{"bytes":[1,2,255],"buffer":[4,5],"int16":{"0":1,"1":-2}}'),
    "first run / encoder: to-IPC hook, nested and on top":
        json_text('{"top":true,"inner":"inner value"}'),
    "first run / encoder: bytes": octets([1, 2, 255]),
    "first run / encoder: array buffer": octets([9, 8, 7, 6, 5]),
    "first run / encoder: array": octets([1, 2, 44]),
    "first run / encoder: int16 array": octets([1, 0, 254, 255]),
    "first run / encoder: view on part of a buffer": octets([8, 7, 6]),
    "first run / encoder: data view": octets([7, 6]),
    "first run / encoder: null": json_text("null"),
    "first run / encoder: text": json_text('"text"'),
    "first run / encoder: no payload": json_text("{}"),
    # The page's own header goes along; its forged key and callback don't.
    "first run / encoder: headers": read_and_refused(
        "application/json", header_names=sorted(BRIDGE_HEADERS + ["x-page-header"]), text="{}"),

    # The custom-scheme transport, as a local page meets it.
    "first run / custom scheme: a command is refused": {"rejected": REFUSAL},
    "first run / custom scheme: a command of a group the shell lacks":
        not_allowed("plugin:tray|show"),
    "first run / custom scheme: the bare prefix": not_allowed("plugin:"),
    "first run / custom scheme: an application command": not_found("anything"),
    "first run / custom scheme: channel fetch without its header":
        {"rejected": "missing channel id header"},
    "first run / custom scheme: channel fetch of an unknown id": {"rejected": "data not found"},
    "first run / custom scheme: channel fetch spelled otherwise":
        not_allowed("plugin:__truss_channel__|fetch"),
    "first run / custom scheme: a refusal as the page receives it": {
        "status": 200, "contentType": "application/json", "kind": "error", "kindExposed": True,
        "outcome": not_allowed(SET_TITLE)},
    "first run / custom scheme: a payload of almost 1 MiB": {
        "status": 200, "outcome": not_allowed(SET_TITLE)},
    "first run / custom scheme: a payload of a few megabytes": {
        "status": 400, "outcome": {"rejected": TOO_LARGE_BODY}},
    "first run / custom scheme by hand: a body of almost 1 MiB": {
        "status": 500, "column": "1000002"},
    "first run / custom scheme by hand: a body of a few megabytes": {
        "status": 400, "body": TOO_LARGE_BODY},
    "first run / custom scheme: GET is not allowed": {
        "status": 405, "body": "only POST and OPTIONS are allowed"},
    # No page can send it: the shell's preflight answer allows no other method.
    "first run / custom scheme by hand: PUT is not allowed":
        {"rejected": "TypeError: Failed to fetch"},
    "first run / custom scheme by hand: no key": plain_500("missing Truss-Invoke-Key header"),
    "first run / custom scheme by hand: no callback header":
        plain_500("missing Truss-Callback header"),
    "first run / custom scheme by hand: callback -1":
        plain_500("Truss-Callback header value must be a numeric string"),
    "first run / custom scheme by hand: an empty callback":
        plain_500("Truss-Callback header value must be a numeric string"),
    "first run / custom scheme by hand: callback 4294967296":
        plain_500("Truss-Callback header value must be a numeric string"),
    "first run / custom scheme by hand: error not a number":
        plain_500("Truss-Error header value must be a numeric string"),
    "first run / custom scheme by hand: an unknown content type":
        plain_500("unknown content type"),
    "first run / custom scheme by hand: JSON with a charset":
        plain_500("content type application/json; charset=utf-8 is not implemented"),
    "first run / custom scheme by hand: plain text":
        plain_500("content type text/plain is not implemented"),
    "first run / custom scheme by hand: a body that isn't JSON": plain_500(
        "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while "
        "parsing object key - unexpected end of input; expected string literal"),
    "first run / custom scheme by hand: no key and no callback":
        plain_500("missing Truss-Invoke-Key header"),
    "first run / custom scheme by hand: a made-up key": NEVER_ANSWERED,
    "first run / custom scheme by hand: a key one character short": NEVER_ANSWERED,
    "first run / custom scheme by hand: callback +5 and error 4294967295 are numbers":
        NEVER_ANSWERED,
    "first run / custom scheme by hand: an empty JSON body": NEVER_ANSWERED,
    "first run / custom scheme by hand: bytes": NEVER_ANSWERED,

    # The post-message transport, once the page's policy blocks the custom scheme.
    "first run / post message: the page's policy blocks the custom scheme": "blocked",
    "first run / post message: the first call falls back":
        fallback_call({"rejected": REFUSAL}, 1, ["fallback warning"]),
    "first run / post message: later calls go straight to post messages":
        fallback_call(not_allowed(SET_TITLE), 0, []),
    "first run / post message: an application command":
        fallback_call(not_found("anything"), 0, []),
    "first run / post message: channel fetch without its header":
        fallback_call({"rejected": "missing channel id header"}, 0, []),
    "first run / post message: channel fetch of an unknown id":
        fallback_call({"rejected": "data not found"}, 0, []),
    "first run / post message: a text that isn't JSON": [{"level": "error", "text": (
        "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while "
        "parsing value - invalid literal; last read: 'no'")}],
    "first run / post message: a call without cmd":
        [{"level": "error", "text": 'missing field "cmd"'}],
    "first run / post message: after a reload, first script sees the bridge": FIRST_SCRIPT,
    "first run / post message: after a reload, the custom scheme is tried again":
        fallback_call({"rejected": REFUSAL}, 1, ["fallback warning"]),

    # Page origins: the site's deep links are local; other sites and opaque origins not.
    "first run / origins: a deep link with a query and a fragment": {
        "address": "/checks/deep/link/origins.html?query=1#fragment",
        "applicationCommand": not_found("anything"), "groupCommand": not_allowed(SET_TITLE)},
    "first run / origins: same-origin frame": frame(
        "https://app.valdenne.com", not_found("anything"), not_allowed(SET_TITLE)),
    "first run / origins: cross-site frame": frame(
        OTHER_SITE, not_allowed("anything"), not_allowed(SET_TITLE)),
    "first run / origins: sandboxed frame": frame(
        "null", {"rejected": "Origin header is not a valid URL"},
        {"rejected": "Origin header is not a valid URL"}),
    "first run / remote: first script sees the bridge": FIRST_SCRIPT,
    "first run / remote: what a page of another site gets": {
        "origin": OTHER_SITE, "applicationCommand": not_allowed("anything"),
        "groupCommand": not_allowed(SET_TITLE),
        "channelFetch": {"rejected": "missing channel id header"}},

    # Drag regions, pressed with the real mouse.
    "first run / drag regions: input": {"done": True},
    **{"first run / drag regions: " + case: outcome for case, outcome in DRAG_REGIONS.items()},
    "first run / drag regions: the refusals, unhandled": sorted([
        not_allowed("plugin:window|internal_toggle_maximize")["rejected"],
        not_allowed("plugin:window|start_dragging")["rejected"]]),
    "first run / drag regions: the window neither moved nor changed size": True,

    # Drops: the page may start a drag, but nothing lands on it.
    "first run / drops: input": {"done": True},
    "first run / drops: an element dragged within the page":
        {"source": ["dragstart", "dragend"], "zone": []},

    # New windows and downloads are the engine's; the page stays.
    "first run / windows: input": {"done": True},
    "first run / windows: window.open keeps the page":
        {"address": "unchanged", "document": "still this document", "bridge": True},
    "first run / windows: a download keeps the page":
        {"address": "unchanged", "document": "still this document", "bridge": True},
    "first run / popup: what a new window gets": {
        "presenceFlag": "undefined", "bridge": "undefined", "ipc": "undefined",
        "webview": "undefined", "opener": True},

    "first run / first run: storage written": {"localStorage": "kept", "cookie": True},
    "after a restart / first script sees the bridge": FIRST_SCRIPT,
    "after a restart / after a restart: storage kept": {"localStorage": "kept", "cookie": True},
    "after a restart / close: with a longer history the page stays":
        {"longer": True, "answered": True},
    "closing at once / close: the page is about to close itself": True,
}

# Per run: what the process itself must do.
PROCESS_EXPECTATIONS = {
    "first run": {
        "exit code": 0,
        "engine processes left behind": [],
        # One per request by hand with a made-up key, and nothing else.
        "wrong-key lines on stderr": 5,
        "other lines on stderr": [],
        "downloaded files": {"notes.txt": "Valdenne course notes\n"},
    },
    "after a restart": {
        "the shell runs on after the page's close": True,
        "what is left": ["Closing itself"],
        "ended when the user closed the window": True,
        "exit code": 0,
        "engine processes left behind": [],
        "other lines on stderr": [],
    },
    "closing at once": {
        "the shell runs on after the page's close": True,
        # The page's window stays, empty; under Wine the runtime's page has gone.
        "what is left": ["about:blank"],
        "ended when the user closed the window": True,
        "exit code": 0,
        "engine processes left behind": [],
        "other lines on stderr": [],
    },
}


def observe_process(run):
    lines = [line for line in run.stderr.splitlines() if line.strip()]
    seen = {
        "exit code": run.exit_code,
        "ended when the user closed the window": run.ended_by_itself,
        "engine processes left behind": run.leftovers,
        "wrong-key lines on stderr": lines.count(WRONG_KEY_LINE),
        "other lines on stderr": [line for line in lines if line != WRONG_KEY_LINE],
    }
    seen.update(run.observations)
    if run.downloads:
        seen["downloaded files"] = {}
        for name in sorted(os.listdir(run.downloads)):
            with open(os.path.join(run.downloads, name), errors="replace") as handle:
                seen["downloaded files"][name] = handle.read()
    return seen


# Checks that can't apply to Valdenne.exe under Wine, by the start of their name: why. (Its
# page is the runtime's headless Chromium page: real input reaches it through Chromium's
# DevTools endpoint, DevToolsInput, not through X.)
ON_WINDOWS = {
    "first run / drops: an element dragged within the page":
        "a headless page's drag never leaves Chromium, so it never meets the program's drop "
        "target on the runtime's windows (the stand-in runtime's tests hold that)",
}
# What differs there by design: the path group gives the platform's separators.
EXPECTED_ON_WINDOWS = {
    "closing at once / what is left": [],
    "first run / globals: labels, path plugin and pattern":
        labels_path_and_pattern({"sep": "\\", "delimiter": ";"}),
}


def not_applicable(target, names):
    """{check: why} of the checks among `names` that can't apply to `target`."""
    if target.kind == "linux":
        return {}
    return {name: why for name in names for start, why in ON_WINDOWS.items()
            if name.startswith(start)}


def wine_profiles(target, user_data):
    """Where the runtime's Chromium may keep its profile: the user-data folder the suite
    names, or (elevated, where Microsoft's loader passes over the variable) the program's
    own folder in the prefix."""
    own = target.prefix.path / "drive_c" / "users"
    return [os.path.join(user_data, "EBWebView")] + [
        str(folder / "AppData" / "Local" / shell_harness.valdenne_build.APP_IDENTIFIER / "EBWebView")
        for folder in sorted(own.iterdir()) if folder.is_dir()]


def wine_target(options, scratch):
    """Valdenne.exe in a copy of the Wine session's prefix with the runtime laid in."""
    prefix = shell_harness.copied_wine_prefix(options.wine_state, scratch, options.runtime)
    return shell_harness.WineShell(prefix, options.program, options.runner, options.integrity)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shell", help="the Linux shell")
    parser.add_argument("--program", help="Valdenne.exe, run under Wine")
    parser.add_argument("--runner", help="wine_runner.exe (with --program)")
    parser.add_argument("--wine-state", help="the Wine session's folder (with --program)")
    parser.add_argument("--runtime", help="the Chromium-backed runtime's DLL (with --program)")
    parser.add_argument("--integrity", choices=("medium", "high"), default="medium",
                        help="with --program: as a standard user's process (medium), or "
                             "elevated, as Wine runs every process (high)")
    parser.add_argument("--site", required=True)
    parser.add_argument("--timeout", type=float, default=90)
    options = parser.parse_args()
    if bool(options.shell) == bool(options.program):
        parser.error("name either --shell or --program")
    if options.program and not (options.runner and options.wine_state and options.runtime):
        parser.error("--program needs --runner, --wine-state and --runtime")

    seen = {}
    started = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="valdenne-suite-")
    user_data = os.path.join(scratch, "profile")
    site = shell_harness.SiteServer(options.site, index="checks/suite.html").start()
    target = None
    env = None
    try:
        if options.shell:
            shell_harness.ensure_display()
            target = shell_harness.LinuxShell(options.shell)
            # The engine's DevTools endpoint, for the suite's own request observer (the
            # Windows runtime has one already).
            env = {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS":
                   site.browser_arguments() + " --remote-debugging-port=0"}
            site.actor = shell_harness.RequestObserver(lambda: [user_data],
                                                       shell_harness.XInput())
        else:
            target = wine_target(options, scratch)
            profiles = lambda: wine_profiles(target, user_data)  # noqa: E731
            site.actor = shell_harness.RequestObserver(profiles,
                                                       shell_harness.DevToolsInput(profiles))
        for spec in RUNS:
            name = spec["name"]
            downloads = os.path.join(scratch, "downloads of the " + name)
            os.makedirs(downloads)
            site.index = spec.get("index", "checks/suite.html")
            run = shell_harness.PlanRun(
                target, site, user_data, spec["plan"], timeout=options.timeout,
                also_wait_for=spec.get("also_wait_for", ()), after_plan=spec.get("after_plan"),
                downloads=downloads, env=env).run()
            for check, saw in run.results.items():
                seen["%s / %s" % (name, check)] = saw
            for check, saw in observe_process(run).items():
                if check in PROCESS_EXPECTATIONS[name]:
                    seen["%s / %s" % (name, check)] = saw
            print("%s: %.1f s; pages %s; start -> first request for / %s; peak RSS %s KiB" % (
                name, run.duration, run.pages_seen,
                "%.3f s" % run.start_to_first_request if run.start_to_first_request else "never",
                run.peak_rss_kib))
            if target.kind != "linux" and run.stderr.strip():
                print("the program's stderr:\n" + run.stderr.rstrip())
    finally:
        site.stop()
        if target is not None and target.kind != "linux":
            target.prefix.remove()
        shutil.rmtree(scratch, ignore_errors=True)

    expected = dict(EXPECTATIONS)
    for name, checks in PROCESS_EXPECTATIONS.items():
        for check, value in checks.items():
            expected["%s / %s" % (name, check)] = value
    if target.kind != "linux":
        expected.update(EXPECTED_ON_WINDOWS)
    checks = shell_harness.Checks()
    checks.table(expected, seen, not_applicable(target, expected))
    return checks.summary(" in %.1f s" % (time.monotonic() - started))


if __name__ == "__main__":
    sys.exit(main())
