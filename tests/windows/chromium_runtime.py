"""Lays the Chromium-backed WebView2 runtime (webview2_chromium/) into a Wine prefix as the
machine's installed Evergreen runtime: what tools/wine-webview2 does, and what tests call.

    from chromium_runtime import lay_runtime, missing_requirements, runtime_dll
    problems = missing_requirements(build_dir)
    folder = lay_runtime(prefix, runtime_dll(build_dir), env, build_dir)

The runtime reads these variables of the program's environment (see also the comment in
tests/windows/CMakeLists.txt):

    VALDENNE_WEBVIEW2_CHROMIUM   Unix path of Chromium (default /usr/lib/chromium/chromium)
    VALDENNE_WEBVIEW2_HEADLESS   1 (default): headless; 0: Chromium's own window shows
    WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS  appended to the browser arguments
    VALDENNE_WEBVIEW2_CHROMIUM_LOG  Chromium's own output (default chromium.log in the profile)
    VALDENNE_STANDIN_LOG         optional JSON-lines log of the calls made into it

Broken rules of the runtime's contract are written to the program's stderr as lines that
start with BROKEN_RULE (and to that log).
"""

import os
import pathlib
import shutil
import subprocess
import sys



def build_values(build_dir=None):
    """The build's values (valdenne_build.py in <build dir>/generated: on the tests'
    PYTHONPATH, or found through `build_dir`)."""
    if build_dir is not None:
        sys.path.insert(0, str(pathlib.Path(build_dir) / "generated"))
    import valdenne_build
    return valdenne_build


def registry_keys(values):
    channel = values.WEBVIEW2_STABLE_CHANNEL_GUID
    return (rf"HKLM\Software\Microsoft\EdgeUpdate\ClientState\{channel}",
            rf"HKLM\Software\Microsoft\EdgeUpdate\Clients\{channel}")

# Where the runtime's installer puts it for the machine.
INSTALL_FOLDER = r"C:\Program Files (x86)\Microsoft\EdgeWebView\Application"
CHROMIUM = "/usr/lib/chromium/chromium"
BROKEN_RULE = "webview2-chromium: broken rule: "


def runtime_dll(build_dir):
    return (pathlib.Path(build_dir) / "tests" / "windows" / "webview2_chromium"
            / "EmbeddedBrowserWebView.dll")


def missing_requirements(build_dir, chromium=None):
    """What is missing to lay the runtime and run it: one clear sentence each."""
    problems = []
    dll = runtime_dll(build_dir)
    if not (pathlib.Path(build_dir) / "generated" / "valdenne_build.py").is_file() or \
            not dll.is_file():
        problems.append(f"the runtime DLL {dll} is not built: run `cmake --preset windows && "
                        "cmake --build --preset windows --target webview2_chromium_runtime`")
    for tool in ("wine", "wineserver"):
        if shutil.which(tool) is None:
            problems.append(f"`{tool}` is not on PATH: install Debian's wine and wine64")
    chromium = chromium or os.environ.get("VALDENNE_WEBVIEW2_CHROMIUM") or CHROMIUM
    if not os.access(chromium, os.X_OK):
        problems.append(f"Chromium is not at {chromium}: install Debian's chromium (or set "
                        "VALDENNE_WEBVIEW2_CHROMIUM)")
    return problems


def _wine(prefix, env, *args, timeout=180):
    full = dict(os.environ if env is None else env)
    full["WINEPREFIX"] = str(prefix)
    full.setdefault("WINEDEBUG", "-all")
    full.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d")
    result = subprocess.run(["wine", *args], env=full, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout,
                            check=False)
    return result.returncode, result.stderr.decode(errors="replace")


def _wait_for_wineserver(prefix, env):
    full = dict(os.environ if env is None else env)
    full["WINEPREFIX"] = str(prefix)
    subprocess.run(["wineserver", "--wait"], env=full, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180, check=False)


def lay_runtime(prefix, dll, env=None, build_dir=None):
    """Copies the runtime DLL into the prefix's Program Files as version `version` and
    registers it for the machine (ClientState's EBWebView, which the loader reads, and
    Clients' pv, which installers and the program's presence check read), in the 32-bit
    registry view as the runtime's installer does. Makes the prefix when it doesn't exist.
    Returns the version folder (a Unix path). `env` is the environment Wine runs with
    (DISPLAY and the like); `build_dir` finds the build's values where they aren't on the
    path. Raises RuntimeError with Wine's words when a step fails."""
    values = build_values(build_dir)
    version = values.STANDIN_RUNTIME_VERSION
    client_state_key, clients_key = registry_keys(values)
    prefix = pathlib.Path(prefix).resolve()
    if not (prefix / "system.reg").exists():
        code, err = _wine(prefix, env, "wineboot", "--init")
        _wait_for_wineserver(prefix, env)
        if not (prefix / "system.reg").exists():
            raise RuntimeError(f"wineboot could not make the prefix {prefix} (exit {code}): "
                               f"{err.strip()[-500:]}")
    drive = prefix / "drive_c"
    relative = INSTALL_FOLDER[3:].replace("\\", "/")
    folder = drive / relative / version
    target = folder / "EBWebView" / "x64"
    target.mkdir(parents=True, exist_ok=True)
    shutil.copy2(dll, target / "EmbeddedBrowserWebView.dll")
    windows_folder = INSTALL_FOLDER + "\\" + version
    for key, name, value in ((client_state_key, "EBWebView", windows_folder),
                             (clients_key, "pv", version)):
        code, err = _wine(prefix, env, "reg", "add", key, "/v", name, "/t", "REG_SZ", "/d",
                          value, "/reg:32", "/f")
        if code != 0:
            raise RuntimeError(f"`wine reg add {key}` failed (exit {code}): {err.strip()[-500:]}")
    _wait_for_wineserver(prefix, env)
    return folder


def unlay_runtime(prefix, env=None, build_dir=None):
    """Undoes lay_runtime: the registration and the version folder go."""
    values = build_values(build_dir)
    version = values.STANDIN_RUNTIME_VERSION
    prefix = pathlib.Path(prefix).resolve()
    for key in registry_keys(values):
        _wine(prefix, env, "reg", "delete", key, "/reg:32", "/f")
    _wait_for_wineserver(prefix, env)
    relative = INSTALL_FOLDER[3:].replace("\\", "/")
    shutil.rmtree(prefix / "drive_c" / relative / version, ignore_errors=True)
