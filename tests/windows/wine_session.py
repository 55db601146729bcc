"""Runs the Windows tests under Wine in a virtual display.

    wine_session.py <state dir> setup
    wine_session.py <state dir> teardown
    wine_session.py <state dir> gtest <runner.exe> <tests.exe> [--dpi N] [--medium-integrity]
                                      [gtest options]
    wine_session.py <state dir> missing-runtime <runner.exe> <Valdenne.exe>
    wine_session.py <state dir> webview2-page <runner.exe> <Valdenne.exe> <client.dll>
    wine_session.py <state dir> webview2-old-runtime <runner.exe> <Valdenne.exe> <client.dll>
    wine_session.py <state dir> webview2-loader-dll <runner.exe> <Valdenne.exe> <loader.dll>
    wine_session.py <state dir> webview2-failures <runner.exe> <Valdenne.exe> <client.dll>
                                                   <client-without-export.dll>
    wine_session.py <state dir> webview2-lookup <runner.exe> <Valdenne.exe> <client.dll>
                                                 <client-without-export.dll>
    wine_session.py <state dir> webview2-loader-agreement <runner.exe> <Valdenne.exe>
                                                           <client.dll>
    wine_session.py <state dir> webview2-<behaviour> <runner.exe> <Valdenne.exe> <client.dll>
        where <behaviour> is waits, missing-body, close-while-pending, silent-failures or
        unanswerable (webview2_behaviours.py)

ctest runs them (tests/windows/CMakeLists.txt) with the build's generated folder on
PYTHONPATH, for the values the scripts share with the build (valdenne_build.py); by hand:
PYTHONPATH=build/windows/generated. `gtest` runs a test program under the runner, with the
display's DPI set first when --dpi is given. The webview2-* commands run the program against
the stand-in WebView2 runtime the tests build (webview2_standin/), which writes what it saw
as JSON lines; they compare that log with what the program must have done. The build puts Microsoft's WebView2Loader.dll beside
Valdenne.exe, as the installer does: runs of it go through Microsoft's loader, and runs of
a copy alone in a folder of its own go through the program's own lookup.

`setup` starts Xvfb and makes a fresh Wine prefix under the state dir (once per test run);
`teardown` stops both. Every Wine call has a timeout, and Wine's output always goes to
files: its services keep pipes open long after the program ends. Exit codes come from a
Windows-side runner, because Wine's own status is unreliable for crashes.

Wine gives every process a High integrity token: a run as it is is an elevated run. Runs at
"medium" (the runner's --medium-integrity) make the program see a standard user's Medium
level, as a learner's program runs on Windows. The stand-in runs are at Medium unless they
say otherwise; the gtest runs are elevated unless given --medium-integrity.
"""

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

import valdenne_build  # the build's values (build/windows/generated, on PYTHONPATH)

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from checks import Checks  # noqa: E402
import fixed_values  # noqa: E402
from display import VirtualDisplay, stop_pid  # noqa: E402

STATUS_FAIL_FAST = 0xC0000409  # what __fastfail ends a process with


def wine_env(state, session, overrides=None):
    env = dict(os.environ)
    for name, value in (overrides or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    env.update({
        "WINEPREFIX": str(state / "prefix"),
        "WINEDEBUG": "-all",
        # No Mono or Gecko (nothing can be downloaded), no menu entries in $HOME.
        "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
        "DISPLAY": session["display"],
    })
    return env


def run_wine(state, session, args, timeout, log_name, env=None):
    """Runs `wine args...`, output to files under the state dir; returns those paths. `env`
    adds variables to Wine's environment (None removes one)."""
    out = state / f"{log_name}.out"
    err = state / f"{log_name}.err"
    with open(out, "wb") as out_file, open(err, "wb") as err_file:
        try:
            subprocess.run(["wine", *args], env=wine_env(state, session, env), stdin=subprocess.DEVNULL,
                           stdout=out_file, stderr=err_file, timeout=timeout, check=False)
        except subprocess.TimeoutExpired:
            err_file.write(f"\n[wine_session] wine {args[0]} timed out after {timeout} s\n".encode())
    return out, err


def load_session(state):
    return json.loads((state / "session.json").read_text())


def wineserver(state, session, *args, timeout=60):
    subprocess.run(["wineserver", *args], env=wine_env(state, session), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout,
                   check=False)


def reg(state, session, *args):
    run_wine(state, session, ["reg", *args, "/f"], 60, "reg")


def setup(state):
    teardown(state, quiet=True)
    shutil.rmtree(state, ignore_errors=True)
    state.mkdir(parents=True)
    # It outlives this process: the tests that follow use it, the teardown ends it.
    try:
        xvfb = VirtualDisplay("2880x1800x24", log=str(state / "xvfb.log")).start(detached=True)
    except RuntimeError as error:
        sys.exit(str(error))
    session = {"display": xvfb.display, "xvfb_pid": xvfb.pid}
    (state / "session.json").write_text(json.dumps(session))

    started = time.monotonic()
    run_wine(state, session, ["wineboot", "--init"], 180, "wineboot")
    wineserver(state, session, "--wait", timeout=180)
    # Unmanaged windows: with a window manager role Wine waits 2 s on every destroy.
    reg(state, session, "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/t", "REG_SZ",
        "/d", "N")
    # A crash (or fail-fast) must end the process, not open winedbg's dialog.
    reg(state, session, "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog", "/t",
        "REG_DWORD", "/d", "0")
    # The program is for Windows 10 and 11; a new prefix would claim Windows 7, which takes
    # the shell down its fallback paths (no dark mode entries, no immersive dark frame).
    run_wine(state, session, ["winecfg", "-v", "win10"], 60, "winecfg")
    wineserver(state, session, "--wait", timeout=60)
    if not (state / "prefix" / "system.reg").exists():
        sys.exit("the Wine prefix was not created; see " + str(state / "wineboot.err"))
    print(f"Wine prefix ready on display {session['display']} in {time.monotonic() - started:.1f} s")


def teardown(state, quiet=False):
    if not (state / "session.json").exists():
        return
    session = load_session(state)
    wineserver(state, session, "--kill")
    stop_pid(session["xvfb_pid"])
    (state / "session.json").unlink()
    if not quiet:
        print("Wine session stopped")


def win_path(path):
    """The path as Windows programs in the prefix see it (Z: is the Unix root)."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def run_with_runner(state, session, runner, timeout, args, log_name, env=None, level="high"):
    """`level` "medium" makes the program see Medium integrity; the report then says
    "integrity: medium" once it does."""
    report = state / f"{log_name}.report"
    report.unlink(missing_ok=True)
    medium = ["--medium-integrity"] if level == "medium" else []
    out, err = run_wine(state, session,
                        [str(runner), win_path(report), str(timeout), *medium, *args],
                        timeout + 60, log_name, env)
    facts = {}
    if report.exists():
        for line in report.read_text(encoding="utf-8", errors="replace").splitlines():
            key, _, value = line.partition(": ")
            facts.setdefault(key, []).append(value)
    return facts, out, err


def exit_code(facts):
    codes = facts.get("exit-code")
    return int(codes[0], 16) if codes else None


def show(path):
    text = path.read_text(encoding="utf-8", errors="replace") if path.exists() else ""
    sys.stdout.write(text)
    sys.stdout.flush()
    return text


def gtest(state, runner, tests, options):
    session = load_session(state)
    dpi = None
    if options[:1] == ["--dpi"]:
        dpi, options = int(options[1]), options[2:]
    level = "high"
    if options[:1] == ["--medium-integrity"]:
        level, options = "medium", options[1:]
    desktop = r"HKCU\Control Panel\Desktop"
    if dpi is not None:
        reg(state, session, "add", desktop, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi))
    try:
        log = tests.stem if dpi is None else f"{tests.stem}-dpi{dpi}"
        facts, out, err = run_with_runner(state, session, runner, 240,
                                          [win_path(tests), *options], log, level=level)
    finally:
        if dpi is not None:
            reg(state, session, "delete", desktop, "/v", "LogPixels")
    show(out)
    show(err)
    code = exit_code(facts)
    print(f"[wine_session] exit code: {code if code is None else hex(code)}")
    if level == "medium" and facts.get("integrity") != ["medium"]:
        print(f"FAILED: the tests did not run at Medium integrity: {facts.get('integrity')}")
        return 1
    return 0 if code == 0 else 1


def missing_runtime(state, runner, program):
    """No WebView2 runtime in a fresh prefix: the dialog, then the fail-fast, whether the
    user dismisses the dialog or closes the empty main window while it shows."""
    session = load_session(state)
    failures = []
    for how, flag in (("dismissed", "--dismiss-error-dialog"),
                      ("main window closed", "--close-main-window")):
        log_name = "missing-runtime" + ("" if flag == "--dismiss-error-dialog" else "-closed")
        facts, out, err = run_with_runner(state, session, runner, 60, [flag, win_path(program)],
                                          log_name)
        stderr = show(err)
        print(how + ":", json.dumps(facts, indent=2))
        failures += [f"{how}: {failure}" for failure in missing_runtime_failures(facts, stderr)]
        if flag == "--dismiss-error-dialog" and facts.get("dialog-dismissed") != ["yes"]:
            failures.append(f"{how}: the dialog was not dismissed")
        if flag == "--close-main-window" and facts.get("main-window-closed") != ["yes"]:
            failures.append(f"{how}: the main window was not found while the dialog showed")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


def missing_runtime_failures(facts, stderr):
    failures = []
    if facts.get("dialog-title") != ["Error"]:
        failures.append("the task dialog titled \"Error\" did not appear")
    # Wine's task dialog keeps the text as given: line feeds (reported as "|") and the
    # link's markup, whose address and visible text must both be the download page.
    texts = facts.get("dialog-text", [])
    content = re.fullmatch(
        r"Could not find the WebView2 Runtime\.\|\|"
        r"Make sure it is installed or download it from "
        r'<A HREF="(https://developer\.microsoft\.com/[^"]+)">(.+)</A>\|\|'
        r"You may have it installed on another user account, but it is not available for this "
        r"one\.", texts[0] if texts else "")
    if not content or content.group(1) != content.group(2):
        failures.append(f"unexpected dialog text {texts[:1]}")
    if "OK" not in texts:
        failures.append("the dialog has no OK button")
    if "timed-out" in facts:
        failures.append("the program did not end after the dialog")
    if exit_code(facts) != STATUS_FAIL_FAST:
        failures.append(f"exit code {facts.get('exit-code')}, expected the fail-fast status "
                        f"0x{STATUS_FAIL_FAST:08X}")
    for expected in ("Failed to setup app: ", "failed to create webview: "):
        if expected not in stderr:
            failures.append(f"stderr lacks {expected!r}")
    return failures


# Where the runtime's installer records it for the user ("pv"): what the installer checks.
RUNTIME_CLIENT_KEY = ("HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\"
                      + fixed_values.CHANNEL_GUIDS["stable"])


# ---- The program against the stand-in WebView2 runtime ------------------------------------

RUNTIME_VERSION = valdenne_build.STANDIN_RUNTIME_VERSION
TARGET_VERSION = fixed_values.TARGET_RUNTIME_VERSION
# Integrity levels the program runs at: a standard user's, and elevated (Wine's own).
LEVELS = ("medium", "high")
OLDEST_VERSION = fixed_values.OLDEST_RUNTIME_VERSION


def version_below(version):
    """The version just below `version`: 86.0.616.0 gives 86.0.615.99."""
    parts = [int(part) for part in version.split(".")]
    last = max(i for i, part in enumerate(parts) if part)
    parts[last] -= 1
    parts[last + 1:] = [99] * (len(parts) - last - 1)
    return ".".join(map(str, parts))


TOO_OLD_VERSION = version_below(OLDEST_VERSION)
# The stable channel's registration, read through the 32-bit registry view.
CLIENT_STATE_KEY = ("Software\\Microsoft\\EdgeUpdate\\ClientState\\"
                    + fixed_values.CHANNEL_GUIDS["stable"])
START_URL = "https://app.valdenne.com/"
# The program's own user-data folder, as the runtime is handed it (lower case).
PROFILE_FOLDER = "\\appdata\\local\\" + valdenne_build.APP_IDENTIFIER.lower()
PROGRAM_ARGUMENTS = ("--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
                     "--autoplay-policy=no-user-gesture-required")
# What the runtime is handed: the shell's hosts made unresolvable, then the program's own.
BROWSER_ARGUMENTS = ('"--host-resolver-rules=MAP ipc.localhost ~NOTFOUND, '
                     'MAP truss.localhost ~NOTFOUND" ' + PROGRAM_ARGUMENTS)
S_OK = "0x00000000"
E_NOINTERFACE = "0x80004002"
# Variables that would change what the program does; a run sets only those it means to.
OUTSIDE_VARIABLES = ("TRUSS_WEBVIEW_AUTOMATION", "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                     "WEBVIEW2_USER_DATA_FOLDER", "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                     "WEBVIEW2_RELEASE_CHANNELS", "WEBVIEW2_CHANNEL_SEARCH_KIND",
                     "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE")

# What the program puts for each setting (fixed_values.WEB_VIEW_SETTINGS, in its order) in a
# run of the built-in window definition; it puts no user agent. The developer tools follow
# the automation mark.
SETTING_VALUES = {
    "IsStatusBarEnabled": 0,
    "AreDefaultContextMenusEnabled": 1,
    "IsZoomControlEnabled": 0,
    "AreDevToolsEnabled": 0,
    "IsScriptEnabled": 1,
    "IsGeneralAutofillEnabled": 1,
    "IsPinchZoomEnabled": 0,
    "IsSwipeNavigationEnabled": 0,
    "IsNonClientRegionSupportEnabled": 1,
}


def settings_puts(extensions, automation):
    """The settings puts in order; a runtime without extensions gets only those of
    ICoreWebView2Settings itself."""
    values = dict(SETTING_VALUES, AreDevToolsEnabled=int(automation))
    return [(f"put_{name}", values[name]) for name, interface in fixed_values.WEB_VIEW_SETTINGS
            if name in values and (extensions or interface == 1)]

# The registered scripts in their order, each known by a text only it carries.
SCRIPTS = [
    ("web-message script", "window.chrome.webview.postMessage"),
    ("bridge object script", "'isTrussShell'"),
    ("transport script", "const invokeKey = JSON.parse('\""),
    ("label script", "currentWebview: { label: JSON.parse('\"main\"') }"),
    ("bridge core script", "convertFileSrc"),
    ("path group script", "plugins, 'path'"),
    ("event group script", "'__TRUSS_EVENT_GROUP__'"),
    ("window group script", "clickableTags"),
]
Z85_KEY = re.compile(r"[0-9a-zA-Z.\-:+=^!/*?&<>()\[\]{}@%$#]{20}")
LOCALE_NAME = re.compile(r"[a-z]{2,3}(-[A-Za-z0-9]{2,8})*")

FILTERS = ["http://ipc.localhost/*", "http://truss.localhost/*"]
EVENTS = ["WebResourceRequested", "WebMessageReceived", "NavigationStarting",
          "NewWindowRequested", "WindowCloseRequested", "ProcessFailed"]

CORS = [("Access-Control-Allow-Origin", "*"), ("Access-Control-Expose-Headers", "Truss-Response")]
PLAIN_TEXT = CORS + [("Content-Type", "text/plain")]
REFUSAL = CORS + [("Content-Type", "application/json"), ("Truss-Response", "error")]
# What the page receives for each request the stand-in sends (see webview2_standin/
# standin_page.cpp): status, reason phrase, headers (in any order) and body; None for a
# body whose wording is free but which must be there.
ANSWERS = {
    "preflight": (200, "OK", CORS + [("Access-Control-Allow-Headers", "*")], ""),
    "refused": (200, "OK", REFUSAL,
                '"Command plugin:window|internal_toggle_maximize not allowed by ACL"'),
    "get": (405, "Method Not Allowed", PLAIN_TEXT, "only POST and OPTIONS are allowed"),
    "service-worker": (200, "OK", REFUSAL,
                       '"Command plugin:window|internal_toggle_maximize not allowed by ACL"'),
    "other-origin-frame": (200, "OK", REFUSAL,
                           '"Command plugin:window|internal_toggle_maximize not allowed by ACL"'),
    "malformed-json": (500, "Internal Server Error", PLAIN_TEXT,
                       "[json.exception.parse_error.101] parse error at line 1, column 12: "
                       "syntax error while parsing value - unexpected end of input; "
                       "expected '[', '{', or a literal"),
    "unreadable-body": (400, "Bad Request", PLAIN_TEXT, None),
    "channel-fetch": (200, "OK", REFUSAL, '"missing channel id header"'),
    "channel-fetch-7": (200, "OK", REFUSAL, '"data not found"'),
    "asset": (404, "Not Found", [], ""),
}
# The scripts the program runs in the page, by the web message they answer. The message
# that is no text gets none.
ANSWER_SCRIPTS = [
    ("post-refused", "window.__TRUSS_BRIDGE__.runCallback(12, "
                     '"Command plugin:window|internal_toggle_maximize not allowed by ACL")'),
    ("post-channel-fetch-7", 'window.__TRUSS_BRIDGE__.runCallback(22, "data not found")'),
    ("post-malformed", 'console.error("missing field \\"cmd\\"")'),
]


def install_runtime(state, name, client_dll, version=RUNTIME_VERSION):
    """A runtime's version folder with the client DLL where the registration says."""
    folder = state / "runtimes" / name / version
    target = folder / "EBWebView" / "x64"
    target.mkdir(parents=True, exist_ok=True)
    shutil.copy2(client_dll, target / "EmbeddedBrowserWebView.dll")
    return folder


def register_runtime(state, session, root, folder, suffix="", key=CLIENT_STATE_KEY, view="32"):
    reg(state, session, "add", rf"{root}\{key}", "/v", "EBWebView", "/t", "REG_SZ",
        "/d", win_path(folder) + suffix, f"/reg:{view}")


def unregister_runtime(state, session, root, key=CLIENT_STATE_KEY, view="32"):
    reg(state, session, "delete", rf"{root}\{key}", f"/reg:{view}")


def program_alone(state, program):
    """A copy of the program in a folder of its own, without Microsoft's loader beside it:
    it finds and starts the runtime with its own lookup."""
    folder = state / "alone"
    folder.mkdir(exist_ok=True)
    shutil.copy2(program, folder / program.name)
    return folder / program.name


class StandinRun:
    def __init__(self, facts, stderr, log, log_path, level):
        self.facts, self.stderr, self.log, self.log_path = facts, stderr, log, log_path
        self.level = level

    def calls(self, name):
        return [line for line in self.log if line.get("call") == name]

    def indexed(self, **fields):
        return [(i, line) for i, line in enumerate(self.log)
                if all(line.get(key) == value for key, value in fields.items())]

    def events(self, name):
        return [line for line in self.log if line.get("event") == name]


def run_standin(state, runner, program, name, scenario, env=None, timeout=60, level="medium"):
    """One start of the program with the stand-in's log and scenario set, at Medium
    integrity (a standard user's program) or, with `level` "high", elevated."""
    session = load_session(state)
    log_path = state / f"{name}.standin.jsonl"
    log_path.unlink(missing_ok=True)
    overrides = {variable: None for variable in OUTSIDE_VARIABLES}
    overrides.update({"VALDENNE_STANDIN_LOG": win_path(log_path),
                      "VALDENNE_STANDIN_SCENARIO": scenario})
    overrides.update(env or {})
    started = time.monotonic()
    facts, _, err = run_with_runner(state, session, runner, timeout,
                                    ["--dismiss-error-dialog", win_path(program)], name, overrides,
                                    level)
    stderr = show(err)
    log = []
    if log_path.exists():
        for text in log_path.read_text(encoding="utf-8", errors="replace").splitlines():
            try:
                log.append(json.loads(text))
            except json.JSONDecodeError:
                log.append({"unreadable": text})
    print(f"[wine_session] {name} at {level}: exit code {facts.get('exit-code')}, {len(log)} log "
          f"lines in {log_path}, {time.monotonic() - started:.1f} s")
    return StandinRun(facts, stderr, log, log_path, level)


def check_runtime_rules(x, run):
    violations = [line for line in run.log if "violation" in line or "unreadable" in line]
    x.equal(violations, [], "broken rules of the runtime's contract")
    if run.level == "medium":
        x.equal(run.facts.get("integrity"), ["medium"], "the program's integrity level")


def check_start(x, run, entry, arguments, module, *, extensions=True, automation=False,
                browser_arguments=BROWSER_ARGUMENTS):
    """From the environment's creation to the navigation to the start URL."""
    entries = run.calls(entry)
    x.equal(len(entries), 1, f"calls of {entry}")
    if entries:
        created = entries[0]
        for name, value in arguments.items():
            x.equal(created.get(name), value, f"{entry}'s {name}")
        x.equal(created.get("module", "").lower(), win_path(module).lower(), "the runtime DLL")
        x.equal(created.get("apartment"), "STA", "the apartment of the creating thread")
        folder = created.get("userDataFolder") or ""
        x.check(folder.lower().endswith(PROFILE_FOLDER),
                f"user-data folder {folder!r}")
        x.check(created.get("userDataFolderExists"), "the user-data folder did not exist yet")

    options = (run.events("options") or [{}])[0]
    for name in ("additionalBrowserArguments", "language", "targetCompatibleBrowserVersion"):
        x.equal(options.get(name, {}).get("coTaskMem"), 1, f"{name} as a CoTaskMemAlloc copy")
    value = lambda name: options.get(name, {}).get("value")  # noqa: E731
    x.equal(value("additionalBrowserArguments"), browser_arguments, "the browser arguments")
    x.equal(value("targetCompatibleBrowserVersion"), TARGET_VERSION, "the target version")
    x.check(LOCALE_NAME.fullmatch(value("language") or ""), f"language {value('language')!r}")
    x.equal(options.get("queryOptions2"), E_NOINTERFACE, "options asked for Options2")
    x.equal(options.get("scrollBarStyle"), {"hr": S_OK, "value": 0}, "the scroll-bar style")

    parents = [line.get("parent", {}) for line in run.calls("Environment.CreateCoreWebView2Controller")]
    x.equal([(p.get("class"), p.get("child"), p.get("rootIsOther")) for p in parents],
            [("Truss WebView Host", True, True)], "controllers and their container windows")

    puts = [(line["call"].split(".", 1)[1], line.get("value")) for line in run.log
            if line.get("call", "").startswith("Settings.put_")]
    x.equal(puts, settings_puts(extensions, automation), "the settings puts, in order")

    scripts = run.indexed(call="WebView.AddScriptToExecuteOnDocumentCreated")
    x.equal(len(scripts), len(SCRIPTS), "scripts registered")
    keys = run.events("key-found")
    x.equal([line["script"] for line in keys], [2], "scripts that carry the bridge key")
    key = keys[0]["key"] if keys else ""
    x.check(Z85_KEY.fullmatch(key), f"bridge key {key!r}")
    for (_, line), (name, marker) in zip(scripts, SCRIPTS):
        text = line.get("script") or ""
        x.check(marker in text, f"script {line.get('index')} is not the {name}")
        x.equal(line.get("pending"), 0, f"unconfirmed scripts when script {line.get('index')} came")
        if name != "transport script":
            x.check(not key or key not in text, f"the {name} carries the key")
    first_script = scripts[0][0] if scripts else -1
    settings_done = max([i for i, line in enumerate(run.log)
                         if line.get("call", "").startswith("Settings.put_")], default=-1)
    x.check(settings_done < first_script, "a settings put came after the first script")

    navigations = run.indexed(call="WebView.Navigate")
    x.equal([(line.get("uri"), line.get("scriptsAdded"), line.get("scriptsPending"))
             for _, line in navigations], [(START_URL, len(SCRIPTS), 0)],
            "navigations (address, scripts added and unconfirmed before)")
    navigated = navigations[0][0] if navigations else -1

    with_kinds = run.indexed(call="WebView.AddWebResourceRequestedFilterWithRequestSourceKinds")
    plain = run.indexed(call="WebView.AddWebResourceRequestedFilter")
    if extensions:
        x.equal([(line["uri"], line["context"], line["sourceKinds"]) for _, line in with_kinds],
                [(uri, 0, 0xFFFFFFFF) for uri in FILTERS], "filters with source kinds")
        x.equal(plain, [], "filters without source kinds")
    else:
        x.equal([(line["uri"], line["context"]) for _, line in plain],
                [(uri, 0) for uri in FILTERS], "filters without source kinds")
        x.equal(with_kinds, [], "filters with source kinds")
    for event in EVENTS:
        added = run.indexed(call=f"WebView.add_{event}")
        x.equal(len(added), 1, f"handlers of {event}")
    ready = with_kinds + plain + [entry for event in EVENTS
                                  for entry in run.indexed(call=f"WebView.add_{event}")]
    x.check(all(i < navigated for i, _ in ready), "a filter or handler came after Navigate")

    bounds = run.indexed(call="Controller.put_Bounds")
    if bounds:
        line = bounds[0][1]
        x.equal(line.get("rect"), [0, 0, *line.get("parentClient", [])],
                "the first bounds (the container's client area)")
    visible = run.indexed(call="Controller.put_IsVisible")
    x.equal([line.get("value") for _, line in visible[:1]], [1], "the web view's visibility")
    x.check(bounds and visible and bounds[0][0] < navigated and visible[0][0] < navigated,
            "bounds and visibility were not set before Navigate")


def check_closed_by_page(x, run):
    """The page closed itself: the controller is closed once, after the event's handler has
    returned, before the container window goes."""
    x.equal([line["step"] for line in run.calls("Controller.Close")], ["window-close"],
            "Controller.Close() calls, by step")
    returned = [i for i, line in run.indexed(event="handler-returned")
                if line.get("name") == "WindowCloseRequested"]
    closes = [i for i, _ in run.indexed(call="Controller.Close")]
    x.check(returned and closes and returned[0] < closes[0],
            "Controller.Close() did not come after the close event's handler returned")
    x.equal([line.get("parentAlive") for line in run.calls("Controller.Close")], [True],
            "the container window when the controller closed")


def check_windows_and_focus(x, run):
    """The runtime's own windows, made after the controller's completion, have the program's
    drop target once the web view is created; the keyboard focus moved into the web view
    without any user action."""
    completions = [i for i, line in run.indexed(event="completion")
                   if line.get("of") == "CreateCoreWebView2Controller"]
    made = run.indexed(event="runtime-windows")
    x.equal([(line.get("view"), line.get("widget"), line.get("registerDragDrop"))
             for _, line in made], [(True, True, S_OK)], "the runtime's windows and drop target")
    x.check(completions and made and completions[0] < made[0][0],
            "the runtime's windows were not made after the controller's completion")
    now = (run.events("runtime-windows-now") or [{}])[0]
    x.equal((now.get("runtimeTargetRegistered"), now.get("someTargetRegistered")),
            (False, True), "once created: the runtime's drop target, a drop target at all")
    x.check(now.get("focusInView"), "the keyboard focus is not in the web view once created")
    navigated = [i for i, _ in run.indexed(call="WebView.Navigate")]
    moves = run.indexed(call="Controller.MoveFocus")
    x.check(moves and navigated and moves[0][0] > navigated[0],
            "no MoveFocus after the navigation started")
    x.equal([(line.get("reason"), line.get("focused")) for _, line in moves[:1]], [(0, True)],
            "the first MoveFocus (reason, focus taken)")


def check_page(x, run, unseen=()):
    """The page's traffic and events, the page closing itself, and the user closing the
    main window. `unseen`: the calls the runtime doesn't hand over (the older filter call);
    the browser arguments' resolver rules keep them off the network."""
    x.equal([line.get("step") for line in run.log if line.get("event") in
             ("not-intercepted", "no-answer")], list(unseen),
            "steps not intercepted or not answered")
    answers = {}
    for line in run.events("answer"):
        answers.setdefault(line["request"], []).append(line)
    for request, (status, reason, headers, body) in ANSWERS.items():
        if request in unseen:
            x.equal(answers.get(request, []), [], f"{request}: answers to a call never seen")
            continue
        got = answers.get(request, [])
        if len(got) != 1:
            x.check(False, f"{request}: {len(got)} answers, expected one")
            continue
        answer = got[0]
        x.equal((answer.get("status"), answer.get("reason")), (status, reason),
                f"{request}: status and reason")
        x.equal(sorted((name.lower(), value) for name, value in answer.get("headers", [])),
                sorted((name.lower(), value) for name, value in headers), f"{request}: headers")
        if body is None:
            x.check(answer.get("body"), f"{request}: the answer gives no reason")
        else:
            x.equal(answer.get("body"), body, f"{request}: body")
    # Held while its document lives (a navigation that ends as a download keeps it); let
    # go, body-less and without access-control headers, when a new document replaces it.
    x.equal([(a.get("step"), a.get("status"), a.get("headers"), a.get("body"))
             for a in answers.get("wrong-key", [])], [("navigate-elsewhere", 400, [], "")],
            "the request with a wrong key: let go with its document")
    x.equal(run.stderr.count("wrong key"), 1, "stderr lines about a wrong key")
    # Neither key is quoted; the wrong one differs from the right one in its last character.
    for found in run.events("key-found"):
        x.check(found["key"][:-1] not in run.stderr, "stderr quotes the bridge key")

    sent = [line.get("bodyBytes") for line in run.events("request") if line["step"] == "refused"]
    reads = [line for line in run.calls("Stream.Read") if line.get("tag") == "refused"]
    x.equal([sum(line.get("read", 0) for line in reads)], sent, "bytes of the long body read")
    x.equal({line.get("requested") for line in reads}, {1024}, "block sizes of the body's reads")

    x.equal([(line["step"], line.get("script")) for line in run.calls("WebView.ExecuteScript")],
            ANSWER_SCRIPTS, "scripts run in the page (by the message they answer)")

    x.equal([line.get("tag") for line in run.calls("NavigationArgs.get_Uri")],
            ["start-navigation", "navigate-download", "navigate-elsewhere"],
            "navigations that reached the shell")
    x.equal([line for line in run.calls("NavigationArgs.put_Cancel") if line.get("value")], [],
            "navigations cancelled")
    x.equal([line.get("tag") for line in run.calls("NewWindowArgs.get_Uri")], ["new-window"],
            "new-window requests that reached the shell")
    x.equal([line["call"] for line in run.log if line.get("call") in
             ("NewWindowArgs.put_Handled", "NewWindowArgs.put_NewWindow",
              "NewWindowArgs.GetDeferral")], [], "calls that took over the new window")

    after = (run.events("windows") or [{}])[0]
    x.equal((after.get("container"), after.get("main"), after.get("mainVisible")),
            (False, True, True), "after the page closed itself: container, main window, shown")
    live = after.get("live", {})
    # The unanswered request's deferral included: the closed web view let it go.
    x.equal({tag: kinds for tag, kinds in live.items() if tag != "runtime"}, {},
            "objects of requests and events the program still holds after the page closed")
    x.equal([line["call"] for line in run.log if line.get("call", "").startswith("Controller.")
             and line.get("parentAlive") is False and line["call"] != "Controller.Close"], [],
            "controller calls other than Close() after its window was destroyed")
    check_closed_by_page(x, run)
    x.check("dialog-title" not in run.facts, "a dialog appeared")
    x.check("timed-out" not in run.facts, "the program did not end after its window closed")
    x.equal(exit_code(run.facts), 0, "exit code after the main window closed")


def webview2_page(state, runner, program, client):
    """A runtime registered for the machine: started by Microsoft's loader beside the
    program through the client DLL's export, the page's traffic answered, closed by the page
    and then by the user; as a standard user's program and as an elevated one."""
    session = load_session(state)
    folder = install_runtime(state, "page", client)
    register_runtime(state, session, "HKLM", folder)
    try:
        runs = {level: run_standin(state, runner, program, f"webview2-page-{level}", "page",
                                   level=level) for level in LEVELS}
    finally:
        unregister_runtime(state, session, "HKLM")
    failed = 0
    for level, run in runs.items():
        x = Checks(f"webview2-page at {level}")
        check_runtime_rules(x, run)
        check_start(x, run, "CreateWebViewEnvironmentWithOptionsInternal",
                    {"checkRunningInstance": True, "runtimeType": 0,
                     "caller": "WebView2Loader.dll"},
                    folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll")
        check_page(x, run)
        check_windows_and_focus(x, run)
        failed |= x.report()
    return failed


def webview2_old_runtime(state, runner, program, client):
    """An old fixed-version runtime, named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER with nothing
    registered (its version from the client DLL's version block), started by the program's
    own lookup (no loader beside it): no settings extensions, no ICoreWebView2_22. The run is
    marked for automated testing; the arguments variable is the runtime's to apply, so the
    options carry the program's arguments alone."""
    folder = install_runtime(state, "old-runtime", client)
    run = run_standin(state, runner, program_alone(state, program), "webview2-old-runtime",
                      "old-runtime",
                      {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": win_path(folder),
                       "TRUSS_WEBVIEW_AUTOMATION": "true",
                       "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS": "--lang=fr-FR"})
    x = Checks("webview2-old-runtime")
    check_runtime_rules(x, run)
    check_start(x, run, "CreateWebViewEnvironmentWithOptionsInternal",
                {"checkRunningInstance": True, "runtimeType": 1, "caller": "Valdenne.exe"},
                folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll",
                extensions=False, automation=True)
    check_page(x, run, unseen=("service-worker", "other-origin-frame"))
    return x.report()


def webview2_loader_dll(state, runner, program, loader):
    """WebView2Loader.dll beside a copy of the program and nothing registered: only the
    loader's documented exports are used."""
    folder = state / "loader-app"
    folder.mkdir(exist_ok=True)
    shutil.copy2(program, folder / program.name)
    shutil.copy2(loader, folder / "WebView2Loader.dll")
    run = run_standin(state, runner, folder / program.name, "webview2-loader-dll", "page")
    x = Checks("webview2-loader-dll")
    check_runtime_rules(x, run)
    queries = run.indexed(call="GetAvailableCoreWebView2BrowserVersionString")
    created = run.indexed(call="CreateCoreWebView2EnvironmentWithOptions")
    x.check(queries and all(line.get("browserExecutableFolder") is None for _, line in queries),
            "the loader's version query (no browser folder) was not made")
    x.check(queries and created and queries[0][0] < created[0][0],
            "the version query did not come before the environment's creation")
    check_start(x, run, "CreateCoreWebView2EnvironmentWithOptions",
                {"browserExecutableFolder": None}, folder / "WebView2Loader.dll")
    check_page(x, run)
    return x.report()


# Start-up failures: which runtime is registered, the stand-in's scenario, and the HRESULT
# the fatal message must carry.
FAILURES = [
    ("environment-completion", "client", "fail-environment:0x80070032", "0x80070032"),
    ("environment-call", "client", "fail-environment-call:0x80070005", "0x80070005"),
    ("controller-completion", "client", "fail-controller:0x800700AA", "0x800700AA"),
    ("client-without-export", "no-export", "page", "0x8007007F"),
]


def webview2_failures(state, runner, program, client, client_without_export):
    """Creation failing with an HRESULT ends the program (its own lookup) through the fatal
    path: the message with the HRESULT, a fail-fast, no dialog, no web view. A completion
    that reports a failure is tried a second time first, as Microsoft's loader does."""
    session = load_session(state)
    program = program_alone(state, program)
    folders = {"client": install_runtime(state, "failing", client),
               "no-export": install_runtime(state, "no-export", client_without_export)}
    failed = 0
    try:
        for name, runtime, scenario, hresult in FAILURES:
            register_runtime(state, session, "HKCU", folders[runtime])
            run = run_standin(state, runner, program, f"webview2-{name}", scenario)
            x = Checks(f"webview2-failures {name}")
            check_runtime_rules(x, run)
            x.check("dialog-title" not in run.facts, "a dialog appeared")
            x.equal(exit_code(run.facts), STATUS_FAIL_FAST, "exit code")
            for expected in ("Failed to setup app: runtime error: failed to create webview: ",
                             f"HRESULT {hresult}"):
                x.check(expected in run.stderr, f"stderr lacks {expected!r}")
            x.equal(run.calls("WebView.Navigate"), [], "navigations")
            if runtime == "no-export":
                x.equal([line for line in run.log if "call" in line], [], "calls into the DLL")
            elif scenario.startswith("fail-environment"):
                x.equal(run.calls("Environment.CreateCoreWebView2Controller"), [],
                        "controllers asked of a failed environment")
                x.equal(len(run.calls("CreateWebViewEnvironmentWithOptionsInternal")),
                        2 if scenario.startswith("fail-environment:") else 1, "creations")
            failed |= x.report()
    finally:
        unregister_runtime(state, session, "HKCU")
    return failed


POLICY_PATH = r"Software\Policies\Microsoft\Edge\WebView2"
POLICY_KEY = rf"HKCU\{POLICY_PATH}"


def webview2_lookup(state, runner, program, client, client_without_export):
    """Which runtime the program's own lookup finds and how it starts it, against what a real
    machine may hold: both registrations (the machine's wins), a WebView2Loader.dll beside the
    program that can't serve, policies for every program, a version folder removed by an
    update between the lookup and the creation, and a completion that fails once."""
    session = load_session(state)
    program = program_alone(state, program)
    good = install_runtime(state, "lookup-good", client)
    broken = install_runtime(state, "lookup-broken", client_without_export)
    good_dll = good / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll"
    beside = state / "lookup-app"
    beside.mkdir(exist_ok=True)
    shutil.copy2(program, beside / program.name)
    failed = 0

    def started(x, run, arguments=BROWSER_ARGUMENTS):
        check_runtime_rules(x, run)
        created = run.calls("CreateWebViewEnvironmentWithOptionsInternal")
        x.check(created, "the runtime was not started")
        x.check(all(line.get("module", "").lower() == win_path(good_dll).lower()
                    for line in created), f"runtimes started: {[c.get('module') for c in created]}")
        options = (run.events("options") or [{}])[-1]
        x.equal(options.get("additionalBrowserArguments", {}).get("value"), arguments,
                "the browser arguments")
        folder = (created[-1].get("userDataFolder") or "") if created else ""
        x.check(folder.lower().endswith(PROFILE_FOLDER),
                f"user-data folder {folder!r}")
        x.equal(len(run.calls("WebView.Navigate")), 1, "navigations")
        x.equal(exit_code(run.facts), 0, "exit code")

    # Both registrations: a user's broken runtime must not shadow the machine's.
    register_runtime(state, session, "HKLM", good)
    register_runtime(state, session, "HKCU", broken)
    try:
        x = Checks("webview2-lookup machine first")
        started(x, run_standin(state, runner, program, "webview2-lookup-machine", "page"))
        failed |= x.report()

        # A file beside the program that can't be Microsoft's loader is passed over.
        for name, loader in (("no-export", client_without_export), ("not-a-dll", None)):
            target = beside / "WebView2Loader.dll"
            if loader is None:
                target.write_bytes(b"not a DLL")
            else:
                shutil.copy2(loader, target)
            x = Checks(f"webview2-lookup loader {name}")
            started(x, run_standin(state, runner, beside / program.name,
                                   f"webview2-lookup-loader-{name}", "page"))
            failed |= x.report()

        # Policies for every program: never a shared profile folder, and no arguments policy
        # (the runtime applies its arguments variable itself; there is no such policy).
        for setting, value in (("AdditionalBrowserArguments", "--lang=de-DE"),
                               ("UserDataFolder", win_path(state / "shared-profile"))):
            reg(state, session, "add", rf"{POLICY_KEY}\{setting}", "/v", "*", "/t", "REG_SZ",
                "/d", value)
        try:
            x = Checks("webview2-lookup policies")
            started(x, run_standin(state, runner, program, "webview2-lookup-policies", "page"))
            failed |= x.report()
        finally:
            reg(state, session, "delete", POLICY_KEY)

        # A version folder gone since the lookup: one fresh lookup and a second creation;
        # any other failure the completion reports: a second creation all the same.
        x = Checks("webview2-lookup version folder removed")
        run = run_standin(state, runner, program, "webview2-lookup-removed",
                          "fail-environment-once:0x80070002")
        started(x, run)
        x.equal(len(run.calls("CreateWebViewEnvironmentWithOptionsInternal")), 2, "creations")
        failed |= x.report()
        x = Checks("webview2-lookup other failure")
        run = run_standin(state, runner, program, "webview2-lookup-other-failure",
                          "fail-environment-once:0x80070005")
        started(x, run)
        x.equal(len(run.calls("CreateWebViewEnvironmentWithOptionsInternal")), 2, "creations")
        failed |= x.report()
    finally:
        unregister_runtime(state, session, "HKLM")
        unregister_runtime(state, session, "HKCU")
    return failed


# ---- Microsoft's loader and the program's own lookup, case by case ----------------------

CHANNEL_KEYS = {
    "stable": CLIENT_STATE_KEY,
    "dev": "Software\\Microsoft\\EdgeUpdate\\ClientState\\" + fixed_values.CHANNEL_GUIDS["dev"],
}
TABLE_ARGUMENTS = "--lang=fr-FR"
MACHINE = ("machine", 0, "default", 1)
DEV = ("dev", 0, "default", 1)
FIXED = ("fixed", 1, "default", 1)


def by_level(medium, high):
    """A case's expectation where the levels tell it apart: a standard user's process takes
    the variables and the user's policies, an elevated one passes over them."""
    return {"medium": medium, "high": high}


# Each case: what the machine holds (registrations: root, channel, runtime, registry view,
# suffix of the value; policies: root, setting, value name, value; variables), the
# stand-in's scenario, and what the runtime must be handed, at both levels or by_level:
# which runtime (None: no runtime found), its type, the user-data folder ("default": the
# program's own) and the number of creations.
LOADER_CASES = [
    ("machine registration", [("HKLM", "stable", "machine", "32", "")], [], {},
     "page", MACHINE),
    ("user registration", [("HKCU", "stable", "user", "32", "")], [], {},
     "page", ("user", 0, "default", 1)),
    ("machine before user", [("HKLM", "stable", "machine", "32", ""),
                             ("HKCU", "stable", "user", "32", "")], [], {},
     "page", MACHINE),
    ("64-bit registry view only", [("HKLM", "stable", "machine", "64", "")], [], {},
     "page", None),
    (f"oldest accepted version {OLDEST_VERSION}", [("HKLM", "stable", "oldest", "32", "")], [],
     {}, "page", ("oldest", 0, "default", 1)),
    (f"one below it, {TOO_OLD_VERSION}", [("HKLM", "stable", "too-old", "32", "")], [], {},
     "page", None),
    ("trailing separator", [("HKLM", "stable", "machine", "32", "\\")], [], {},
     "page", None),
    ("channels by variable", [("HKLM", "stable", "machine", "32", ""),
                              ("HKLM", "dev", "dev", "32", "")], [],
     {"WEBVIEW2_RELEASE_CHANNELS": "2"}, "page", by_level(DEV, MACHINE)),
    ("search kind by variable", [("HKLM", "stable", "machine", "32", ""),
                                 ("HKLM", "dev", "dev", "32", "")], [],
     {"WEBVIEW2_CHANNEL_SEARCH_KIND": "1"}, "page", by_level(DEV, MACHINE)),
    ("channels by the user's policy", [("HKLM", "stable", "machine", "32", ""),
                                       ("HKLM", "dev", "dev", "32", "")],
     [("HKCU", "ReleaseChannels", "Valdenne.exe", "2")], {}, "page", by_level(DEV, MACHINE)),
    ("channels by the machine's policy", [("HKLM", "stable", "machine", "32", ""),
                                          ("HKLM", "dev", "dev", "32", "")],
     [("HKLM", "ReleaseChannels", "Valdenne.exe", "2")], {}, "page", DEV),
    ("the machine's policy where the variable is passed over",
     [("HKLM", "stable", "machine", "32", ""), ("HKLM", "dev", "dev", "32", "")],
     [("HKLM", "ReleaseChannels", "*", "2")], {"WEBVIEW2_RELEASE_CHANNELS": "0"}, "page",
     by_level(MACHINE, DEV)),
    ("fixed folder by variable", [], [], {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": "fixed"},
     "page", by_level(FIXED, None)),
    ("fixed folder by the user's policy for Valdenne.exe", [],
     [("HKCU", "BrowserExecutableFolder", "Valdenne.exe", "fixed")], {}, "page",
     by_level(FIXED, None)),
    ("fixed folder by the user's policy for *", [],
     [("HKCU", "BrowserExecutableFolder", "*", "fixed")], {}, "page", by_level(FIXED, None)),
    ("fixed folder by the machine's policy", [],
     [("HKLM", "BrowserExecutableFolder", "Valdenne.exe", "fixed")], {}, "page", FIXED),
    ("user-data folder by variable", [("HKLM", "stable", "machine", "32", "")], [],
     {"WEBVIEW2_USER_DATA_FOLDER": "data"}, "page",
     by_level(("machine", 0, "data", 1), MACHINE)),
    ("user-data folder by the user's policy", [("HKLM", "stable", "machine", "32", "")],
     [("HKCU", "UserDataFolder", "Valdenne.exe", "data")], {}, "page",
     by_level(("machine", 0, "data", 1), MACHINE)),
    ("user-data folder by the machine's policy", [("HKLM", "stable", "machine", "32", "")],
     [("HKLM", "UserDataFolder", "Valdenne.exe", "data")], {}, "page", ("machine", 0, "data", 1)),
    ("user-data folder by the user's policy for *", [("HKLM", "stable", "machine", "32", "")],
     [("HKCU", "UserDataFolder", "*", "data")], {}, "page", MACHINE),
    ("arguments variable", [("HKLM", "stable", "machine", "32", "")], [],
     {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS": TABLE_ARGUMENTS}, "page", MACHINE),
    ("completion fails once", [("HKLM", "stable", "machine", "32", "")], [], {},
     "fail-environment-once:0x80004005", ("machine", 0, "default", 2)),
    ("nothing registered", [], [], {}, "page", None),
]


def handed(state, run):
    """What the runtime was handed: per creation (runtime, type, user-data folder, options'
    arguments), and which module called it."""
    runtimes = state / "runtimes"
    creations = run.calls("CreateWebViewEnvironmentWithOptionsInternal")
    options = run.events("options")
    seen = []
    for i, created in enumerate(creations):
        module = created.get("module", "")
        runtime = next((name for name in sorted(os.listdir(runtimes))
                        if module.lower().startswith(win_path(runtimes / name).lower() + "\\")),
                       module)
        data = created.get("userDataFolder") or ""
        if data.lower().endswith(PROFILE_FOLDER):
            data = "default"
        elif data.lower() == win_path(state / "table-data").lower():
            data = "data"
        arguments = (options[i] if i < len(options) else {}).get("additionalBrowserArguments", {})
        seen.append((runtime, created.get("runtimeType"), data, arguments.get("value")))
    return seen, sorted({created.get("caller") for created in creations})


def webview2_loader_agreement(state, runner, program, client):
    """Microsoft's loader beside the program and the program's own lookup (a copy alone), case
    by case on one machine, each at a standard user's Medium integrity and elevated: both
    must hand the runtime the same (runtime folder and type, user-data folder, options'
    arguments) or both find none, and that must be the case's expectation at that level.
    Prints the table."""
    session = load_session(state)
    for name, version in (("machine", RUNTIME_VERSION), ("user", RUNTIME_VERSION),
                          ("dev", RUNTIME_VERSION), ("oldest", OLDEST_VERSION),
                          ("too-old", TOO_OLD_VERSION)):
        install_runtime(state, name, client, version)
    fixed = state / "runtimes" / "fixed"
    (fixed / "EBWebView" / "x64").mkdir(parents=True, exist_ok=True)
    shutil.copy2(client, fixed / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll")
    folders = {"fixed": win_path(fixed), "data": win_path(state / "table-data")}
    sides = {"alone": program_alone(state, program)}
    with_loader = state / "with-loader"
    with_loader.mkdir(exist_ok=True)
    shutil.copy2(program, with_loader / program.name)
    shutil.copy2(program.parent / "WebView2Loader.dll", with_loader / "WebView2Loader.dll")
    sides["loader"] = with_loader / program.name
    callers = {"alone": ["Valdenne.exe"], "loader": ["WebView2Loader.dll"]}

    failed = 0
    rows = []
    for case, registrations, policies, variables, scenario, expectation in LOADER_CASES:
        for root, channel, runtime, view, suffix in registrations:
            register_runtime(state, session, root, state / "runtimes" / runtime /
                             (os.listdir(state / "runtimes" / runtime)[0]), suffix,
                             CHANNEL_KEYS[channel], view)
        for root, setting, value_name, value in policies:
            reg(state, session, "add", rf"{root}\{POLICY_PATH}\{setting}", "/v", value_name,
                "/t", "REG_SZ", "/d", folders.get(value, value))
        env = {"TRUSS_WEBVIEW_AUTOMATION": "true"}
        env.update({variable: folders.get(value, value) for variable, value in variables.items()})
        try:
            for level in LEVELS:
                expected = (expectation[level] if isinstance(expectation, dict)
                            else expectation)
                x = Checks(f"webview2-loader-agreement {case} at {level}")
                results = {}
                for side, exe in sides.items():
                    slug = re.sub(r"[^a-z0-9]+", "-", case.lower()).strip("-")
                    run = run_standin(state, runner, exe, f"agreement-{slug}-{level}-{side}",
                                      scenario, env, level=level)
                    check_runtime_rules(x, run)
                    seen, caller = handed(state, run)
                    results[side] = seen
                    if expected is None:
                        x.equal(seen, [], f"{side}: runtimes started")
                        x.equal(exit_code(run.facts), STATUS_FAIL_FAST, f"{side}: exit code")
                    else:
                        runtime, runtime_type, data, creations = expected
                        x.equal(seen,
                                [(runtime, runtime_type, data, BROWSER_ARGUMENTS)] * creations,
                                f"{side}: what the runtime was handed")
                        x.equal(caller, callers[side], f"{side}: the runtime's caller")
                        x.equal(exit_code(run.facts), 0, f"{side}: exit code")
                agree = results["alone"] == results["loader"]
                x.check(agree, f"the program alone {results['alone']} against the loader "
                               f"{results['loader']}")
                rows.append((case, level, results["alone"], results["loader"], agree))
                failed |= x.report()
        finally:
            for root, channel, _, view, _ in registrations:
                unregister_runtime(state, session, root, CHANNEL_KEYS[channel], view)
            for root in sorted({policy[0] for policy in policies}):
                reg(state, session, "delete", rf"{root}\{POLICY_PATH}")

    print("\n| case | level | own lookup | Microsoft's loader | agree |\n|---|---|---|---|---|")
    describe = lambda seen: "; ".join(  # noqa: E731
        f"{runtime}, type {kind}, data {data}, arguments {'own' if arguments == BROWSER_ARGUMENTS else arguments!r}"
        for runtime, kind, data, arguments in seen) or "no runtime"
    for case, level, alone, loader, agree in rows:
        print(f"| {case} | {level} | {describe(alone)} | {describe(loader)} | "
              f"{'yes' if agree else 'NO'} |")
    return failed


WEBVIEW2_COMMANDS = {
    "webview2-page": webview2_page,
    "webview2-old-runtime": webview2_old_runtime,
    "webview2-loader-dll": webview2_loader_dll,
    "webview2-failures": webview2_failures,
    "webview2-lookup": webview2_lookup,
    "webview2-loader-agreement": webview2_loader_agreement,
}


def main():
    state = pathlib.Path(sys.argv[1]).resolve()
    command, args = sys.argv[2], sys.argv[3:]
    if command == "setup":
        setup(state)
        return 0
    if command == "teardown":
        teardown(state)
        return 0
    if command == "gtest":
        return gtest(state, pathlib.Path(args[0]), pathlib.Path(args[1]), args[2:])
    if command == "missing-runtime":
        return missing_runtime(state, pathlib.Path(args[0]), pathlib.Path(args[1]))
    from webview2_behaviours import BEHAVIOUR_COMMANDS
    commands = {**WEBVIEW2_COMMANDS, **BEHAVIOUR_COMMANDS}
    if command in commands:
        return commands[command](state, *map(pathlib.Path, args))
    sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    sys.exit(main())
