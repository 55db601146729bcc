"""Starts and stops a shell for the tests and benchmarks: the Linux shell, or Valdenne.exe
under Wine against the Chromium-backed WebView2 runtime.

    target = LinuxShell("build/linux/valdenne")
    target = WineShell(WinePrefix(...), "build/windows/Valdenne.exe", "wine_runner.exe")
    shell = Shell(target, site)            # started at once, with a throw-away profile
    shell.wait(10); shell.stop(); shell.leftovers(); shell.stderr
    run = PlanRun(target, site, user_data, plan).run()   # a whole plan of pages in one go

A Shell's stdout and stderr go to files of its own as they come: a chatty shell never
blocks on a full pipe, and Wine's services, which keep the handles they inherited open
long after the program ended, can't hold a reader back from an end of file.
"""

import json
import os
import pathlib
import queue
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time

MARKER_VARIABLE = "VALDENNE_LIVE_SHELL"


def processes_mentioning(text):
    """Pids of the processes whose command line contains `text` (engine leftovers)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as handle:
                if text.encode() in handle.read():
                    found.append(int(entry))
        except OSError:
            pass
    return found


def processes_marked(marker):
    """Pids of the live processes (zombies don't count) whose environment holds `marker`."""
    found = []
    wanted = marker.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as handle:
                if wanted in handle.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as handle:
            return handle.read().split(b"\0")
    except OSError:
        return []


def parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as handle:
            return int(handle.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def peak_rss_kib(pid):
    """VmHWM of a running process, in KiB."""
    try:
        with open("/proc/%d/status" % pid) as handle:
            for line in handle:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def kill_all(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


# ---- What is started ------------------------------------------------------------------


def set_download_folder(shell, env, downloads):
    """The desktop's download folder, where Chromium saves downloads (the Linux shell's
    engine, and the WebView2 runtime's Chromium, a Linux program too), for this run only."""
    if downloads:
        with open(os.path.join(shell.scratch, "user-dirs.dirs"), "w") as handle:
            handle.write('XDG_DOWNLOAD_DIR="%s"\n' % downloads)
        env["XDG_CONFIG_HOME"] = shell.scratch


class LinuxShell:
    """build/linux/valdenne: ended by SIGTERM, as the desktop ends a program."""

    kind = "linux"

    def __init__(self, path):
        self.path = os.path.abspath(path)

    def folder(self, path):
        return path

    stop_words = "SIGTERM"

    def prepare(self, shell, env, downloads=None):
        """The command line, with the environment completed for it."""
        set_download_folder(shell, env, downloads)
        return [self.path]

    def exit_code(self, shell, code):
        return code

    def request_stop(self, shell):
        shell.process.send_signal(signal.SIGTERM)

    def program_pid(self, shell):
        return shell.process.pid

    def force_end(self, shell):
        shell.process.kill()

    def is_own(self, pid):
        return True


def win_path(path):
    """The path as Windows programs see it (Z: is the Unix root)."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


class WinePrefix:
    """A Wine prefix on an X display, with the Chromium-backed WebView2 runtime laid in as
    the machine's Evergreen runtime (chromium_runtime.lay_runtime)."""

    def __init__(self, path, display):
        self.path = pathlib.Path(path).resolve()
        self.display = display

    def environment(self, base=None):
        env = dict(os.environ if base is None else base)
        env.update({
            "WINEPREFIX": str(self.path),
            "WINEDEBUG": "-all",
            # No Mono or Gecko (nothing can be downloaded), no menu entries in $HOME.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
            "DISPLAY": self.display,
        })
        return env

    def wineserver(self, *args, timeout=60):
        subprocess.run(["wineserver", *args], env=self.environment(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout,
                       check=False)

    def keep_server(self):
        """Wine's server stays up between the shells (until remove()): a program started
        just as the server ends after the one before fails to start."""
        self.wineserver("--persistent")

    def warm_up(self):
        """Wine's own services up before a shell starts, so that none of them inherits a
        shell's environment (and counts as its leftover)."""
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.environment(),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120, check=False)


    def remove(self):
        """Ends the prefix's processes and removes it."""
        self.wineserver("--kill")
        shutil.rmtree(self.path, ignore_errors=True)


def _windows_tests():
    folder = str(pathlib.Path(__file__).resolve().parent.parent / "windows")
    if folder not in sys.path:
        sys.path.insert(0, folder)


def copied_wine_prefix(state, folder, runtime_dll):
    """A copy of the Wine session's prefix (tests/windows/wine_session.py's state folder
    `state`: its prefix and display) under `folder`, with the Chromium-backed runtime laid
    in as the machine's: the session's prefix itself stays without a runtime, as the other
    Windows tests expect it."""
    _windows_tests()
    from chromium_runtime import lay_runtime
    state = pathlib.Path(state)
    session = json.loads((state / "session.json").read_text())
    # Wine writes the registry out when its server ends: a copy made before could be torn.
    WinePrefix(state / "prefix", session["display"]).wineserver("--wait", timeout=120)
    target = pathlib.Path(folder) / "prefix"
    shutil.rmtree(target, ignore_errors=True)
    subprocess.run(["cp", "-a", str(state / "prefix"), str(target)], check=True, timeout=300)
    prefix = WinePrefix(target, session["display"])
    try:
        lay_runtime(target, runtime_dll, prefix.environment())
    except RuntimeError as error:
        # A new prefix's first Wine calls can lose the race with its server's start.
        print("laying the runtime again after: %s" % error, flush=True)
        lay_runtime(target, runtime_dll, prefix.environment())
    prefix.keep_server()
    return prefix


class WineShell:
    """Valdenne.exe in a prefix, Microsoft's WebView2Loader.dll beside it, started by the
    Windows-side runner (tests/windows/wine_runner.cpp), which reports its exit code, and
    closes its main window when asked, as the user does: that is how it is ended here.
    `integrity` "medium" runs it as a standard user's process; "high" as Wine runs every
    process, elevated (where Microsoft's loader passes over the WEBVIEW2_* variables)."""

    kind = "wine"
    RUNNER_TIMEOUT = 3600  # the launcher ends it; the runner's limit only catches a lost one

    def __init__(self, prefix, program, runner, integrity="high"):
        self.prefix = prefix
        self.program = pathlib.Path(program).resolve()
        self.runner = pathlib.Path(runner).resolve()
        self.integrity = integrity
        self.prefix.warm_up()

    def folder(self, path):
        return win_path(path)

    stop_words = "its main window was closed"

    def prepare(self, shell, env, downloads=None):
        env.update(self.prefix.environment(env))
        set_download_folder(shell, env, downloads)
        shell.report = pathlib.Path(shell.scratch) / "runner.report"
        shell.close_request = pathlib.Path(shell.scratch) / "close-main-window"
        level = ["--medium-integrity"] if self.integrity == "medium" else []
        return ["wine", str(self.runner), win_path(shell.report), str(self.RUNNER_TIMEOUT),
                *level, "--close-main-window-when", win_path(shell.close_request),
                win_path(self.program)]

    def facts(self, shell):
        facts = {}
        if shell.report.exists():
            for line in shell.report.read_text(encoding="utf-8", errors="replace").splitlines():
                key, _, value = line.partition(": ")
                facts.setdefault(key, []).append(value)
        return facts

    def exit_code(self, shell, code):
        facts = self.facts(shell)
        codes = facts.get("exit-code")
        if self.integrity == "medium" and facts.get("integrity") != ["medium"]:
            return "not run at Medium integrity: %s" % facts.get("integrity")
        if codes:
            return int(codes[0], 16)
        return "no exit code (wine ended with %s; stderr %r)" % (code, shell.stderr[-300:])

    def request_stop(self, shell):
        shell.close_request.touch()

    def program_pid(self, shell):
        """The Unix process of Valdenne.exe."""
        name = self.program.name.encode()
        for pid in processes_marked(shell.marker):
            arguments = command_line(pid)
            if arguments and arguments[0].endswith(name):
                return pid
        return None

    def force_end(self, shell):
        shell.process.kill()
        kill_all(pid for pid in processes_marked(shell.marker) if pid != os.getpid())

    def is_own(self, pid):
        # Wine's services may have been started on a shell's behalf; they are the prefix's.
        first = command_line(pid)[:1]
        return not first or not (first[0].lower().startswith(b"c:\\windows\\")
                                 or first[0].endswith(b"wineserver"))


# ---- One start ------------------------------------------------------------------------


class Shell:
    """One start of `target` against `site` (None: no site). `user_data` defaults to a
    fresh folder (removed by the caller); `env` adds to or (with None values) removes from
    the shell's environment; `downloads` is where the engine saves downloads.
    `unread_stderr`: stderr is a pipe that nobody reads until the shell has ended (a test
    of a shell whose stderr fills up)."""

    def __init__(self, target, site, user_data=None, env=None, downloads=None,
                 unread_stderr=False):
        self.target = target
        self.user_data = user_data or tempfile.mkdtemp(prefix="valdenne-live-")
        self._scratch = tempfile.TemporaryDirectory(prefix="valdenne-shell-")
        self.scratch = self._scratch.name
        environment = dict(os.environ)
        if site is not None:
            environment["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"] = site.browser_arguments()
        environment["WEBVIEW2_USER_DATA_FOLDER"] = target.folder(self.user_data)
        # Every process the shell starts inherits this; it finds them all, including the
        # engine's helpers that don't name the profile on their command line.
        token = secrets.token_hex(8)
        self.marker = "%s=%s" % (MARKER_VARIABLE, token)
        environment[MARKER_VARIABLE] = token
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        command = target.prepare(self, environment, downloads)
        self._stdout_path = os.path.join(self.scratch, "stdout")
        self._stderr_path = os.path.join(self.scratch, "stderr")
        self.started = time.monotonic()
        with open(self._stdout_path, "wb") as out, open(self._stderr_path, "wb") as err:
            self.process = subprocess.Popen(
                command, env=environment, stdin=subprocess.DEVNULL, stdout=out,
                stderr=subprocess.PIPE if unread_stderr else err)
        self._code = None
        self._ended = False

    def _read(self, path):
        try:
            with open(path, encoding="utf-8", errors="replace") as handle:
                return handle.read()
        except OSError:
            return ""

    @property
    def stderr(self):
        if self.process.stderr is not None and not self.running():
            # The unread pipe, drained once the shell has ended.
            with open(self._stderr_path, "ab") as handle:
                handle.write(self.process.stderr.read())
            self.process.stderr.close()
            self.process.stderr = None
        return self._read(self._stderr_path)

    @property
    def stdout(self):
        return self._read(self._stdout_path)

    @property
    def pid(self):
        """The shell's own process (for Wine, Valdenne.exe's Unix process once it runs)."""
        return self.target.program_pid(self)

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout):
        """The exit code, or None if the shell still runs after `timeout` seconds."""
        if not self._ended:
            try:
                code = self.process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                return None
            self._code = self.target.exit_code(self, code)
            self._ended = True
        return self._code

    def engine_pid(self):
        """The engine's browser process: the one that runs on the shell's profile and is no
        helper (for the Linux shell, its direct child)."""
        shell_pid = self.process.pid if self.target.kind == "linux" else None
        for pid in processes_mentioning(self.user_data):
            arguments = command_line(pid)
            if any(a.startswith(b"--type=") for a in arguments) or not arguments:
                continue
            if shell_pid is None or parent_of(pid) == shell_pid:
                return pid
        return None

    def peak_rss_kib(self):
        pid = self.pid if self.running() else None
        return peak_rss_kib(pid) if pid else None

    def request_stop(self):
        """Asks the shell to end as its desktop would: SIGTERM on Linux, the main window
        closed on Windows."""
        if self.running():
            self.target.request_stop(self)

    def stop(self, timeout=20):
        """Ends the shell as its desktop would; the exit code, or a text saying that it had
        to be killed."""
        self.request_stop()
        code = self.wait(timeout)
        if code is None:
            self.kill()
            return "still running %d s after %s" % (timeout, self.target.stop_words)
        return code

    def descendants(self):
        """Live processes started by this shell, directly or not: those that inherited its
        marker, and the engine's, which all name its profile (its zygote starts them with an
        environment of its own)."""
        found = set(processes_mentioning(self.user_data))
        found.update(processes_marked(self.marker))
        found.discard(self.process.pid if self.target.kind == "linux" else -1)
        found.discard(os.getpid())
        return sorted(pid for pid in found if self.target.is_own(pid) and pid_alive(pid))

    def leftovers(self, settle=5):
        """Processes of this shell still running `settle` seconds after the shell ended;
        they are killed after being counted."""
        deadline = time.monotonic() + settle
        left = self.descendants()
        while left and time.monotonic() < deadline:
            time.sleep(0.2)
            left = self.descendants()
        kill_all(left)
        return left

    def kill(self):
        if self.running():
            self.target.force_end(self)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                pass
        if not self._ended and not self.running():
            self._code = self.target.exit_code(self, self.process.returncode)
            self._ended = True

    def close(self):
        """Ends what is left and removes the shell's own files (not the profile)."""
        self.kill()
        self._scratch.cleanup()


def pid_alive(pid):
    """Running, not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as handle:
            return handle.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


# ---- A plan of pages in one go ----------------------------------------------------------


def next_report(site, page, timeout):
    """The next report that `page` sends to the stand-in site, or None after `timeout`
    seconds; reports of other pages are dropped."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            report = site.reports.get(timeout=0.2)
        except queue.Empty:
            continue
        if report.get("page") == page:
            return report
    return None


def drop_reports(site):
    while not site.reports.empty():
        site.reports.get_nowait()


class PlanRun:
    """One start of the shell that lets self-checking pages walk a plan of pages and
    collects what each check saw. Results: {check name: what the page saw}.

    `also_wait_for`: pages that report from other windows (not part of the plan).
    `after_plan(run, shell)`: what the harness does once every page has reported, before
    the shell is ended (it may end the shell itself)."""

    def __init__(self, target, site, user_data, plan, timeout=60, also_wait_for=(),
                 after_plan=None, downloads=None, env=None):
        self.target = target
        self.env = env
        self.site = site
        self.user_data = user_data
        self.plan = plan
        self.timeout = timeout
        self.also_wait_for = list(also_wait_for)
        self.after_plan = after_plan
        self.downloads = downloads
        self.results = {}
        self.observations = {}  # what after_plan saw
        self.pages_seen = []
        self.exit_code = None
        self.ended_by_itself = False
        self.leftovers = []
        self.start_to_first_request = None
        self.peak_rss_kib = None
        self.stderr = ""
        self.duration = None

    def run(self):
        self.site.set_plan(self.plan)
        drop_reports(self.site)
        requests_before = len(self.site.requests)
        shell = Shell(self.target, self.site, self.user_data, env=self.env,
                      downloads=self.downloads)
        try:
            self._collect(shell)
            if self.after_plan is not None and shell.running():
                self.after_plan(self, shell)
            first = next((when for when, method, path, _ in self.site.requests[requests_before:]
                          if method == "GET" and path == "/"), None)
            if first is not None:
                self.start_to_first_request = first - shell.started
            self.ended_by_itself = not shell.running()
            if shell.running():
                self.peak_rss_kib = shell.peak_rss_kib()
            self.exit_code = shell.stop()
        finally:
            shell.kill()
            self.stderr = shell.stderr
            self.duration = time.monotonic() - shell.started
            # The engine's processes get a moment to go after the shell itself.
            self.leftovers = shell.leftovers()
            shell.close()
        return self

    def _collect(self, shell):
        deadline = time.monotonic() + self.timeout
        waiting_for = set(self.plan) | set(self.also_wait_for)
        while waiting_for and time.monotonic() < deadline and shell.running():
            try:
                report = self.site.reports.get(timeout=0.2)
            except queue.Empty:
                continue
            page = report.get("page")
            self.pages_seen.append(report.get("planEntry", page))
            waiting_for.discard(report.get("planEntry", page))
            for result in report.get("results", []):
                self.results[result["check"]] = result.get("saw")
