"""Runs the installer's tests under Wine in a virtual display.

    installer_session.py <state dir> <command> --runner R --installer I --standin S
                         --helper H --program P --shipped-installer J --port N --signer NAME
                         --root-name ROOT --root-sha256 HASH
    installer_session.py <state dir> root --root-name ROOT

Commands:
    setup            Xvfb and a fresh Wine prefix (wine_session.py's), a home folder of its own
    teardown         stops Xvfb and Wine
    constants        the shipped installer's address, signer and root are the documented ones
                     (no Wine)
    root             makes the test build's root (<state dir>/root) unless it is there, and
                     prints the SHA-256 that the test build pins (configuring the build runs it)
    the others       one test each (COMMANDS below). Each works in a copy of the prefix that
                     `setup` made, of its own, so that no test depends on another or on their
                     order; the copy is deleted when the test passes.

`--installer` is the test build of the installer, which fetches the bootstrapper from
http://127.0.0.1:<port>/, accepts its signature only from NAME under the root ROOT whose
certificate's SHA-256 is HASH, and has short time limits; `--standin` is the stand-in
bootstrapper, signed here with throw-away certificates;
`--helper` plays the learner's other programs (installer_test_helper.cpp); `--program` is
the built Valdenne.exe and `--shipped-installer` the installer as shipped. Every Wine
call has a timeout (wine_session.py's helpers).
"""

import argparse
import datetime
import hashlib
import http.server
import lzma
import os
import pathlib
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

import pefile

import valdenne_build
import wine_session
from wine_session import Checks, exit_code, load_session, run_with_runner, run_wine, win_path

PRODUCT = "Valdenne"
VERSION = valdenne_build.PRODUCT_VERSION
PUBLISHER = "Quillmere"
WEBSITE = "https://app.valdenne.com/"
PROFILE_FOLDER = valdenne_build.APP_IDENTIFIER
RUNTIME_VERSION = valdenne_build.STANDIN_RUNTIME_VERSION  # what the stand-in registers
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall" + "\\" + PRODUCT
CLIENT_KEY = ("Microsoft\\EdgeUpdate\\Clients\\"
              + wine_session.fixed_values.CHANNEL_GUIDS["stable"])
RUNTIME_KEYS = {
    "machine, 32-bit view": r"HKLM\SOFTWARE\WOW6432Node" + "\\" + CLIENT_KEY,
    "machine, native view": r"HKLM\SOFTWARE" + "\\" + CLIENT_KEY,
    "user": r"HKCU\Software" + "\\" + CLIENT_KEY,
}
BOOTSTRAPPER_PATH = "/fwlink/p/?LinkId=2124703"  # the loopback address's path, as Microsoft's
BOOTSTRAPPER_FILE = "MicrosoftEdgeWebview2Setup.exe"
# What README and the runtime's documentation name; the shipped installer must use them.
SHIPPED_BOOTSTRAPPER_URL = "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
SHIPPED_SIGNER = "Microsoft Corporation"
# Microsoft's code-signing root, which the shipped installer pins: the SHA-256 of its
# certificate, as Windows' certificate store lists it.
SHIPPED_ROOT_NAME = "Microsoft Root Certificate Authority 2011"
SHIPPED_ROOT_SHA256 = "847DF6A78497943F27FC72EB93F9A637320A02B561D0A91B09E87A7807ED7C61"
# The WINTRUST_DATA the installer passes, from dwUIChoice to dwProvFlags: no UI,
# WTD_REVOKE_WHOLECHAIN, ... WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT. Wine's check ignores
# revocation, so the call itself is what the tests can see.
REVOCATION_CHECKED = "i 2, i 1, i 1, i 0, p r3, i 1, i 0, p 0, p 0, i 0x80,"
# The test build's time limits, in seconds (tests/windows/CMakeLists.txt).
TEST_DOWNLOAD_LIMIT, TEST_INSTALL_LIMIT = 8, 10

_EXIT = wine_session.fixed_values.INSTALLER_EXIT_CODES
EXIT_INSTALLED = _EXIT["installed"]
EXIT_PROGRAM_RUNNING = _EXIT["programRunning"]
EXIT_RUNTIME_MISSING = _EXIT["runtimeMissing"]
EXIT_INSTALLED_ELSEWHERE = _EXIT["installedElsewhere"]
EXIT_FOLDER_NOT_EMPTY = _EXIT["folderNotEmpty"]
EXIT_OTHER_USER = _EXIT["otherUser"]
EXIT_NEWER_INSTALLED = _EXIT["newerInstalled"]
EXIT_PROFILE_NOT_DELETED = _EXIT["profileNotDeleted"]
EXIT_FOLDER_OPEN_TO_OTHERS = _EXIT["folderOpenToOthers"]
INSTALL_TIMEOUT = 120
RT_ICON, RT_GROUP_ICON = 3, 14


class Prefix:
    """The Wine prefix's folders of the user, as Linux paths."""

    def __init__(self, wine_state):
        self.drive_c = wine_state / "prefix" / "drive_c"
        users = [d for d in (self.drive_c / "users").iterdir() if d.name != "Public"]
        self.user = users[0]
        self.local_app_data = self.user / "AppData" / "Local"
        self.profile = self.local_app_data / PROFILE_FOLDER
        programs = self.user / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu"
        self.start_menu_shortcut = programs / "Programs" / f"{PRODUCT}.lnk"
        self.desktop_shortcut = self.user / "Desktop" / f"{PRODUCT}.lnk"
        self.at(self.local_app_data / "Programs" / PRODUCT)

    def at(self, install_dir):
        """Where the install is (or is expected)."""
        self.install_dir = install_dir
        self.program = install_dir / f"{PRODUCT}.exe"
        self.uninstaller = install_dir / "Uninstall.exe"
        self.log = install_dir / "install.log"

    def windows_path(self, path):
        return "C:\\" + str(path.relative_to(self.drive_c)).replace("/", "\\")

    def log_lines(self):
        if not self.log.exists():
            return []
        return self.log.read_text(encoding="utf-16").splitlines()

    def last_log_line(self):
        return (self.log_lines() or [""])[-1]


def tail_argument(option, path):
    """/D= and _?= take the rest of the command line as it is, spaces included: as separate
    arguments without spaces, the runner joins them unquoted."""
    return f"{option}{path}".split(" ")


class Session:
    """One test's own copy of the prefix that `setup` made, and its Wine processes."""

    def __init__(self, state, options, name):
        self.options = options
        self.wine_state = state / "tests" / name
        shutil.rmtree(self.wine_state, ignore_errors=True)
        self.wine_state.mkdir(parents=True)
        base = state / "wine"
        subprocess.run(["cp", "-a", str(base / "prefix"), str(self.wine_state / "prefix")],
                       check=True, timeout=120)
        shutil.copy(base / "session.json", self.wine_state / "session.json")
        self.session = load_session(self.wine_state)
        self.prefix = Prefix(self.wine_state)
        # Wine links the user's Desktop and other folders to the home folder: each test
        # gets folders of its own instead.
        for folder in self.prefix.user.iterdir():
            if folder.is_symlink():
                folder.unlink()
                folder.mkdir()
        self.runs = 0

    def close(self, passed):
        wine_session.wineserver(self.wine_state, self.session, "--kill")
        if passed:
            shutil.rmtree(self.wine_state / "prefix", ignore_errors=True)

    def run(self, program, *args, timeout=INSTALL_TIMEOUT):
        """Runs a Windows program to its end; returns its exit code (None if unknown)."""
        # A program in the prefix runs by its C: path, as a user starts it there: the
        # uninstaller compares the folder it runs from with the one its entry names.
        path = pathlib.Path(program)
        inside = self.prefix.drive_c in path.parents
        return self.run_arguments(
            [self.prefix.windows_path(path) if inside else win_path(path), *args], path.stem,
            timeout)

    def run_arguments(self, arguments, name, timeout=INSTALL_TIMEOUT):
        self.runs += 1
        facts, _, _ = run_with_runner(self.wine_state, self.session, self.options.runner,
                                      timeout, arguments, f"run{self.runs}-{name}")
        if "timed-out" in facts:
            print(f"[installer_session] {arguments[-1]} timed out after {timeout} s")
        return exit_code(facts)

    def run_command_line(self, command_line, name):
        """Runs a command line as it is, quotes and all."""
        return self.run_arguments(["--command-line", command_line], name)

    def install(self, *args):
        code = self.run(self.options.installer, "/S", *args)
        print(f"[installer_session] installer /S {' '.join(args)}: exit code {code}")
        return code

    def install_quoted(self, option):
        """The installer with a quoted option, as an administrator writes it."""
        code = self.run_command_line(f'"{win_path(self.options.installer)}" /S {option}',
                                     "installer")
        print(f"[installer_session] installer /S {option}: exit code {code}")
        return code

    def uninstall(self, *args):
        """Runs the entry's quiet command, as a deployment tool does, with the
        switches before NSIS's _?=, which must come last; returns its exit code."""
        _, command = (self.uninstall_entry() or {}).get("QuietUninstallString", ("", ""))
        if not command:
            print("[installer_session] no quiet uninstall command")
            return None
        head, _, tail = command.partition(" _?=")
        line = " ".join([head, *args]) + (f" _?={tail}" if tail else "")
        code = self.run_command_line(line, "uninstaller")
        print(f"[installer_session] {line}: exit code {code}")
        return code

    def uninstall_in_place(self, *args, folder=None):
        """Runs Uninstall.exe of the folder (by default the install's) in place (_?=)."""
        folder = folder or self.prefix.windows_path(self.prefix.install_dir)
        code = self.run_command_line(
            f'"{folder.rstrip(chr(92))}\\Uninstall.exe" /S {" ".join(args)} _?={folder}',
            "uninstaller")
        print(f"[installer_session] uninstaller /S {' '.join(args)} in place in {folder}: "
              f"exit code {code}")
        return code

    def reg(self, *args):
        wine_session.reg(self.wine_state, self.session, *args)

    def uninstall_entry(self):
        """The uninstall entry's values as {name: (type, text)}, or None without the key."""
        out, _ = run_wine(self.wine_state, self.session, ["reg", "query", UNINSTALL_KEY], 60,
                          "reg-query")
        text = out.read_text(encoding="utf-8", errors="replace")
        if PRODUCT not in text:
            return None
        values = {}
        for line in text.splitlines():
            match = re.fullmatch(r"\s+(\S+)\s+(REG_\w+)\s+(.*)", line)
            if match:
                values[match.group(1)] = (match.group(2), match.group(3).rstrip())
        return values

    def register_runtime(self, where="user", version=RUNTIME_VERSION):
        self.reg("add", RUNTIME_KEYS[where], "/v", "pv", "/t", "REG_SZ", "/d", version)

    def delete_runtime_registrations(self):
        for key in RUNTIME_KEYS.values():
            self.reg("delete", key)

    def start(self, program, *args):
        """Starts a Windows program without waiting; returns the Popen."""
        return subprocess.Popen(
            ["wine", str(program), *args], env=wine_session.wine_env(self.wine_state, self.session),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start_helper(self, command, *args, options=()):
        """Starts installer_test_helper.exe and waits until it is in place; returns its Linux
        pid, or None."""
        self.runs += 1
        ready = self.wine_state / f"helper{self.runs}.ready"
        ready.unlink(missing_ok=True)
        self.start(self.options.helper, command, *args, win_path(ready), *options)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not ready.exists():
            time.sleep(0.1)
        if not ready.exists():
            return None
        return find_windows_process(self.options.helper.name, 5, self.wine_state / "prefix")


def free_port(port):
    with socket.socket() as probe:
        probe.settimeout(2)
        return probe.connect_ex(("127.0.0.1", port)) != 0


def find_windows_process(file_name, timeout, prefix):
    """The Linux pid of a Wine process of a program of that file name in that prefix, once
    it runs. Other Wine sessions on the machine (other builds' tests) run programs of the
    same names: only this prefix's are this test's to find and stop."""
    deadline = time.monotonic() + timeout
    wanted = f"WINEPREFIX={prefix}".encode()
    while True:
        for entry in pathlib.Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                command = (entry / "cmdline").read_bytes().split(b"\0")[0]
                environment = (entry / "environ").read_bytes().split(b"\0")
            except OSError:
                continue
            command = command.decode(errors="replace").strip()
            if (re.split(r"[\\/]", command)[-1].lower() == file_name.lower()
                    and wanted in environment):
                return int(entry.name)
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.2)


def stop_process(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except (ProcessLookupError, TypeError):
        pass


def shortcut_target_ok(shortcut, prefix):
    """A shortcut file that names the installed program (Wine writes the path as ANSI in
    the link information and as UTF-16 in its strings)."""
    if not shortcut.exists():
        return False
    data = shortcut.read_bytes()
    target = prefix.windows_path(prefix.program)
    return target.encode("ascii") in data or target.encode("utf-16-le") in data


def resource_facts(path):
    """The number of icon groups, the icon images (sorted) and the version strings of a PE
    file."""
    pe = pefile.PE(str(path))
    groups, images, strings = 0, [], {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in rtype.directory.entries:
            if rtype.id == RT_GROUP_ICON:
                groups += 1
            elif rtype.id == RT_ICON:
                for lang in entry.directory.entries:
                    images.append(pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size))
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return groups, sorted(images), strings


def folder_contents(folder):
    """{relative path: bytes} of the files under a folder (None for a folder)."""
    if not folder.exists():
        return None
    return {str(path.relative_to(folder)): path.read_bytes() if path.is_file() else None
            for path in sorted(folder.rglob("*"))}


class InstallState:
    """What an install consists of, to tell that a refused run changed nothing."""

    def __init__(self, s):
        p = s.prefix
        install_folder = folder_contents(p.install_dir)
        if install_folder:
            install_folder.pop(p.log.name, None)  # a refusal is a line of the log
        self.facts = {
            "install folder": install_folder,
            "profile": folder_contents(p.profile),
            "Start-menu shortcut": p.start_menu_shortcut.exists(),
            "desktop shortcut": p.desktop_shortcut.exists(),
            "uninstall entry": s.uninstall_entry(),
        }

    def changes(self, other):
        return [name for name, value in self.facts.items() if other.facts[name] != value]


# -- tests -----------------------------------------------------------------------------------

def install(s):
    """A silent install, asking for the desktop shortcut, with no runtime and nothing
    serving the bootstrapper: files, shortcuts, uninstall entry, version blocks, log."""
    f = Checks()
    p = s.prefix
    if not free_port(s.options.port):
        f.append(f"something listens on 127.0.0.1:{s.options.port}, which this test needs free")
        return f.report()

    code = s.install("/DesktopShortcut")
    f.check(code == EXIT_RUNTIME_MISSING,
            f"exit code {code}, expected {EXIT_RUNTIME_MISSING} (installed, runtime missing)")
    f.check(p.program.exists() and p.program.read_bytes() == s.options.program.read_bytes(),
            f"{p.program} is not the built program")
    f.check(p.uninstaller.exists(), f"no {p.uninstaller}")
    # Microsoft's loader, beside the program as the build has it: as Microsoft signed it.
    loader = p.install_dir / "WebView2Loader.dll"
    f.check(loader.exists() and loader.read_bytes() ==
            (s.options.program.parent / "WebView2Loader.dll").read_bytes(),
            f"{loader} is not Microsoft's loader of the build")
    lines = p.log_lines()
    print("\n".join(lines))
    f.check(any(line.endswith(f"{PRODUCT} {VERSION} installed in {p.windows_path(p.install_dir)}.")
                for line in lines), "the log lacks the install line")
    f.check(any(re.search(r"WebView2 Runtime not installed: its download from http://127\.0\.0\.1:"
                          r"\d+/fwlink/p/\?LinkId=2124703 failed \(error 0x[0-9A-F]{8}\)\.$", line)
                for line in lines), "the log lacks the failed download's line")
    f.check(shortcut_target_ok(p.start_menu_shortcut, p),
            f"no Start-menu shortcut to the program at {p.start_menu_shortcut}")
    f.check(shortcut_target_ok(p.desktop_shortcut, p),
            f"no desktop shortcut to the program at {p.desktop_shortcut}")

    entry = s.uninstall_entry() or {}
    install_dir = p.windows_path(p.install_dir)
    uninstaller = p.windows_path(p.uninstaller)
    expected = {
        "DisplayName": ("REG_SZ", PRODUCT),
        "DisplayVersion": ("REG_SZ", VERSION),
        "Publisher": ("REG_SZ", PUBLISHER),
        "DisplayIcon": ("REG_SZ", p.windows_path(p.program)),
        "InstallLocation": ("REG_SZ", install_dir),
        "URLInfoAbout": ("REG_SZ", WEBSITE),
        "HelpLink": ("REG_SZ", WEBSITE),
        # In place, so that their runner waits for the uninstall and gets its code.
        "UninstallString": ("REG_SZ", f'"{uninstaller}" _?={install_dir}'),
        "QuietUninstallString": ("REG_SZ", f'"{uninstaller}" /S _?={install_dir}'),
        "NoModify": ("REG_DWORD", "0x1"),
        "NoRepair": ("REG_DWORD", "0x1"),
    }
    for name, value in expected.items():
        f.check(entry.get(name) == value, f"uninstall entry {name}: {entry.get(name)}, "
                                          f"expected {value}")
    size_type, size = entry.get("EstimatedSize", ("", "0"))
    files_kib = sum(file.stat().st_size for file in p.install_dir.iterdir()) / 1024
    f.check(size_type == "REG_DWORD" and abs(int(size, 16) - files_kib) <= 3,
            f"uninstall entry EstimatedSize {size}, expected about {files_kib:.0f} KiB")
    date_type, date = entry.get("InstallDate", ("", ""))
    today = datetime.date.today()
    f.check(date_type == "REG_SZ" and date in {(today + datetime.timedelta(days=d)).strftime("%Y%m%d")
                                              for d in (-1, 0)},
            f"uninstall entry InstallDate {date!r}, expected today's date as YYYYMMDD")
    f.check(set(entry) == set(expected) | {"EstimatedSize", "InstallDate"},
            f"unexpected uninstall entry values {sorted(set(entry) - set(expected))}")

    # The installer and the uninstaller it wrote carry the program's icon and the version,
    # each with its own description and file name.
    _, program_images, _ = resource_facts(s.options.program)
    for pe_file, description, file_name in (
            (s.options.installer, f"{PRODUCT} Setup", s.options.installer.name),
            (p.uninstaller, f"{PRODUCT} Uninstaller", "Uninstall.exe")):
        if not pe_file.exists():
            continue
        groups, images, strings = resource_facts(pe_file)
        f.check(groups == 1 and images == program_images,
                f"{pe_file.name}: {groups} icon groups, images "
                f"{'the' if images == program_images else 'not the'} program's")
        for key, value in (("ProductName", PRODUCT), ("CompanyName", PUBLISHER),
                           ("ProductVersion", VERSION), ("FileVersion", VERSION),
                           ("FileDescription", description), ("OriginalFilename", file_name)):
            f.check(strings.get(key) == value, f"{pe_file.name}: version {key} "
                                               f"{strings.get(key)!r}, expected {value!r}")

    # The installed program starts, and tells the user that the runtime is missing.
    f.check(wine_session.missing_runtime(s.wine_state, s.options.runner, p.program) == 0,
            "the installed program did not show the missing-runtime dialog")
    return f.report()


def program_running(s):
    """A running Valdenne.exe is noticed: silently, neither the installer nor the
    uninstaller changes anything."""
    f = Checks()
    p = s.prefix
    s.register_runtime()
    s.install("/DesktopShortcut")
    cookies = p.profile / "EBWebView" / "Default" / "Cookies"
    cookies.parent.mkdir(parents=True, exist_ok=True)
    cookies.write_bytes(b"a learner's sign-in")
    # Without a runtime the program waits in its missing-runtime dialog until dismissed.
    s.delete_runtime_registrations()
    report = s.wine_state / "running.report"
    running = subprocess.Popen(
        ["wine", str(s.options.runner), win_path(report), "90", p.windows_path(p.program)],
        env=wine_session.wine_env(s.wine_state, s.session), stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        pid = find_windows_process(p.program.name, 30, s.wine_state / "prefix")
        if not f.check(pid is not None, "the program did not start"):
            return f.report()
        for label, run, line in (
                ("installer", s.install, "Not installed"),
                ("uninstaller /DeleteProfile", lambda: s.uninstall("/DeleteProfile"),
                 "Not uninstalled")):
            before = InstallState(s)
            code = run()
            f.check(code == EXIT_PROGRAM_RUNNING,
                    f"{label}: exit code {code}, expected {EXIT_PROGRAM_RUNNING} (program running)")
            f.check(not before.changes(InstallState(s)),
                    f"{label}: changed {before.changes(InstallState(s))}")
            expected = f"{line}: {PRODUCT} is running ({PRODUCT}.exe is in use)."
            f.check(p.last_log_line().endswith(expected),
                    f"{label}: the log's last line is {p.last_log_line()!r}, expected {expected!r}")
        stop_process(pid)
    finally:
        try:
            running.wait(timeout=90)
        except subprocess.TimeoutExpired:
            running.kill()
    return f.report()


class BootstrapperServer(http.server.ThreadingHTTPServer):
    """Serves the bootstrapper as Microsoft's address does: a redirect, then the file. In
    "trickle" mode the file never ends: a byte every quarter of a second; in "short" mode
    the connection ends half-way."""

    daemon_threads = True

    def __init__(self, port):
        self.payload = b""
        self.mode = "file"
        self.requests = []
        self.stopping = threading.Event()
        super().__init__(("127.0.0.1", port), BootstrapperHandler)

    def __enter__(self):
        threading.Thread(target=self.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.shutdown()
        self.server_close()


class BootstrapperHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.requests.append(self.path)
        if self.server.mode == "missing":
            self.send_error(404)
        elif self.path == BOOTSTRAPPER_PATH:
            self.send_response(302)
            self.send_header("Location", f"http://127.0.0.1:{self.server.server_port}"
                                         f"/{BOOTSTRAPPER_FILE}")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path == f"/{BOOTSTRAPPER_FILE}" and self.server.mode == "short":
            # The connection ends half-way through the length announced.
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(self.server.payload)))
            self.end_headers()
            self.wfile.write(self.server.payload[:len(self.server.payload) // 2])
            self.wfile.flush()
            self.close_connection = True
        elif self.path == f"/{BOOTSTRAPPER_FILE}" and self.server.mode == "trickle":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(100 << 20))
            self.end_headers()
            try:
                while not self.server.stopping.wait(0.25):
                    self.wfile.write(b"M")
                    self.wfile.flush()
            except OSError:
                pass
        elif self.path == f"/{BOOTSTRAPPER_FILE}":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(self.server.payload)))
            self.end_headers()
            self.wfile.write(self.server.payload)
        else:
            self.send_error(404)

    def log_message(self, *args):
        pass


def serve_bootstrapper(s, f):
    try:
        return BootstrapperServer(s.options.port)
    except OSError as error:
        f.append(f"cannot serve on 127.0.0.1:{s.options.port}: {error}")
        return None


def openssl(work, *command):
    subprocess.run(["openssl", *command], cwd=work, check=True, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_root(work, name, days):
    """A throw-away root certificate authority, root.key and root.pem in `work`."""
    work.mkdir(parents=True, exist_ok=True)
    openssl(work, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key",
            "-out", "root.pem", "-days", str(days), "-subj", f"/CN={name}",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign")


def certificate_sha256(pem):
    """The SHA-256 of a certificate's DER form, in capitals, as the installer pins it."""
    der = subprocess.run(["openssl", "x509", "-in", str(pem), "-outform", "DER"], check=True,
                         capture_output=True, timeout=60).stdout
    return hashlib.sha256(der).hexdigest().upper()


def pinned_root(state, name):
    """The test build's pinned root (<state>/root), made once per build folder: the build
    pins its SHA-256, which this prints at configure time. Valid for ten years, as the
    build folder may be."""
    work = state / "root"
    if not (work / "root.pem").exists() or not (work / "root.key").exists():
        make_root(work, name, 3650)
    return work


def signed_standins(s):
    """The stand-in unsigned, signed by the name the test installer accepts under the root
    it pins, signed by another name under that root, and signed by the accepted name under
    another root of the same name: throw-away certificates. Each signature carries its
    chain up to the root, as Windows finds Microsoft's root in its own store."""
    work = s.wine_state / "signing"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    pinned = pinned_root(s.options.state, s.options.root_name)
    if certificate_sha256(pinned / "root.pem") != s.options.root_sha256:
        sys.exit(f"{pinned}/root.pem is not the root the test installer pins: configure the "
                 f"build again")
    make_root(work / "other-root", s.options.root_name, 2)
    (work / "leaf.ext").write_text("basicConstraints=CA:FALSE\n"
                                   "keyUsage=critical,digitalSignature\n"
                                   "extendedKeyUsage=codeSigning\n")
    standins = {"unsigned": s.options.standin.read_bytes()}
    for name, signer, root in (("signed", s.options.signer, pinned),
                               ("other", "Someone Else", pinned),
                               ("other root", s.options.signer, work / "other-root")):
        file = name.replace(" ", "-")
        openssl(work, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{file}.key",
                "-out", f"{file}.csr", "-subj", f"/CN={signer}")
        openssl(work, "x509", "-req", "-in", f"{file}.csr", "-CA", str(root / "root.pem"),
                "-CAkey", str(root / "root.key"), "-CAcreateserial", "-CAserial",
                f"{file}.srl", "-days", "2", "-extfile", "leaf.ext", "-out", f"{file}.pem")
        (work / f"{file}-chain.pem").write_bytes((work / f"{file}.pem").read_bytes() +
                                                 (root / "root.pem").read_bytes())
        subprocess.run(["osslsigncode", "sign", "-h", "sha256", "-certs", f"{file}-chain.pem",
                        "-key", f"{file}.key", "-in", str(s.options.standin), "-out",
                        f"{file}.exe"], cwd=work, check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        standins[name] = (work / f"{file}.exe").read_bytes()
    return standins


def bootstrapper(s):
    """No runtime: the bootstrapper is fetched from loopback (through a redirect), run with
    "/silent /install" only with a valid signature of the expected signer and held open
    against changes while it runs; a failed run, a run or a download that never ends is a
    runtime not installed; a runtime it registers is seen."""
    f = Checks()
    p = s.prefix
    standins = signed_standins(s)
    other_root = certificate_sha256(s.wine_state / "signing" / "other-root" / "root.pem")
    report = s.wine_state / "standin-report.txt"
    os.environ["VALDENNE_STANDIN_REPORT"] = win_path(report)
    signer = re.escape(s.options.signer)
    url = re.escape(f"http://127.0.0.1:{s.options.port}{BOOTSTRAPPER_PATH}")
    not_installed = "WebView2 Runtime not installed: "
    size = len(standins["signed"])
    cases = [
        # (case, stand-in, how it is served, what it does, exit code, last log line, it ran)
        ("unsigned", "unsigned", "file", "register", EXIT_RUNTIME_MISSING,
         not_installed + r"the downloaded installer has no valid signature "
                         r"\(error 0x[0-9A-F]{8}\)\.", False),
        ("signed by another", "other", "file", "register", EXIT_RUNTIME_MISSING,
         not_installed + rf"the downloaded installer is not signed by {signer}\.", False),
        # The signer's name, under a root of the pinned root's name but not the pinned one.
        ("signed under another root", "other root", "file", "register", EXIT_RUNTIME_MISSING,
         not_installed + rf"the downloaded installer's signature does not chain to "
                         rf"{re.escape(s.options.root_name)} \(its root's SHA-256 is "
                         rf"{other_root}\)\.", False),
        ("failing", "signed", "file", "fail", EXIT_RUNTIME_MISSING,
         not_installed + r"its installer ended with code 1\.", True),
        # It starts a process of its own, which must be stopped with it.
        ("never ending", "signed", "file", "hang", EXIT_RUNTIME_MISSING,
         not_installed + rf"its installer did not finish within {TEST_INSTALL_LIMIT} s and "
                         r"was stopped, together with the processes it started \(2 processes in all\)\.",
         True),
        ("download never ending", "signed", "trickle", "register", EXIT_RUNTIME_MISSING,
         not_installed + rf"its download from {url} did not finish within "
                         rf"{TEST_DOWNLOAD_LIMIT} s\.", False),
        ("download cut short", "signed", "short", "register", EXIT_RUNTIME_MISSING,
         not_installed + rf"its download from {url} ended after {size // 2} of {size} bytes\.",
         False),
        ("signed", "signed", "file", "register", EXIT_INSTALLED,
         rf"WebView2 Runtime {re.escape(RUNTIME_VERSION)} installed\.", True),
    ]
    server = serve_bootstrapper(s, f)
    if server is None:
        return f.report()
    with server:
        for case, standin, served, mode, expected_code, expected_line, runs in cases:
            s.delete_runtime_registrations()
            server.payload, server.mode = standins[standin], served
            server.requests.clear()
            os.environ["VALDENNE_STANDIN_MODE"] = mode
            report.unlink(missing_ok=True)
            code = s.install()
            last = p.last_log_line()
            print(f"[installer_session] {case}: requests {server.requests}, log {last!r}")
            f.check(code == expected_code, f"{case}: exit code {code}, expected {expected_code}")
            f.check(re.search(expected_line + "$", last), f"{case}: log line {last!r}")
            f.check(server.requests == [BOOTSTRAPPER_PATH, f"/{BOOTSTRAPPER_FILE}"],
                    f"{case}: requests {server.requests}")
            facts = {}
            for line in report.read_text().splitlines() if report.exists() else []:
                key, _, value = line.partition(": ")
                facts.setdefault(key, []).append(value)
            if not runs:
                f.check(not facts, f"{case}: the bootstrapper was run")
                continue
            f.check(facts.get("argument") == ["/silent", "/install"],
                    f"{case}: the bootstrapper ran with {facts.get('argument')}, "
                    f"expected /silent /install")
            for access in ("write", "delete"):
                f.check(facts.get(f"own-file-{access}") == ["refused"],
                        f"{case}: while it ran, its file could be opened to {access} "
                        f"({facts.get(f'own-file-{access}')})")
            left = find_windows_process(BOOTSTRAPPER_FILE, 0, s.wine_state / "prefix")
            f.check(left is None, f"{case}: the bootstrapper still runs after the installer")
            stop_process(left)
    return f.report()


def runtime_found(s):
    """A runtime registered per machine (either registry view) or per user is found, with
    no download; 0.0.0.0 and versions the program refuses count as none."""
    f = Checks()
    p = s.prefix
    cases = [
        # (registrations, version found)
        ([("machine, 32-bit view", RUNTIME_VERSION)], RUNTIME_VERSION),
        ([("machine, native view", RUNTIME_VERSION)], RUNTIME_VERSION),
        ([("machine, 32-bit view", "0.0.0.0"), ("machine, native view", "120.0.2210.91")],
         "120.0.2210.91"),
        ([("user", wine_session.OLDEST_VERSION)], wine_session.OLDEST_VERSION),
        ([("user", "0.0.0.0")], None),
        ([("machine, 32-bit view", wine_session.TOO_OLD_VERSION), ("user", "0.0.0.0")], None),
    ]
    server = serve_bootstrapper(s, f)
    if server is None:
        return f.report()
    with server:
        server.mode = "missing"
        for registrations, found in cases:
            label = ", ".join(f"{where} {version}" for where, version in registrations)
            s.delete_runtime_registrations()
            for where, version in registrations:
                s.register_runtime(where, version)
            server.requests.clear()
            code = s.install()
            last = p.last_log_line()
            if found:
                f.check(code == EXIT_INSTALLED, f"{label}: exit code {code}")
                f.check(last.endswith(f"WebView2 Runtime {found} found."),
                        f"{label}: log line {last!r}")
                f.check(server.requests == [], f"{label}: downloaded {server.requests}")
            else:
                f.check(code == EXIT_RUNTIME_MISSING, f"{label}: exit code {code}")
                f.check(last.endswith("failed (HTTP status 404)."), f"{label}: log line {last!r}")
                f.check(server.requests == [BOOTSTRAPPER_PATH],
                        f"{label}: requests {server.requests}")
    return f.report()


def upgrade(s):
    """An install with /D= into a folder whose path has spaces, then an upgrade without
    /D=, land in the same folder; /D= naming another folder and an older installer are
    refused with nothing changed; a copy left elsewhere leaves the install's shortcuts and
    entry when it is uninstalled."""
    f = Checks()
    p = s.prefix
    default_dir = p.install_dir
    s.register_runtime()
    p.at(p.drive_c / "Learning Apps" / "Valdenne here")
    folder = p.windows_path(p.install_dir)

    code = s.install(*tail_argument("/D=", folder))
    f.check(code == EXIT_INSTALLED, f"install with /D=: exit code {code}")
    f.check(p.program.exists(), f"/D=: nothing in {p.install_dir}")
    f.check(not p.desktop_shortcut.exists(), "a desktop shortcut, which was not asked for")
    f.check(shortcut_target_ok(p.start_menu_shortcut, p), "no Start-menu shortcut to the program")

    p.program.write_bytes(b"an older program")
    code = s.install()
    f.check(code == EXIT_INSTALLED, f"upgrade: exit code {code}")
    f.check(p.program.read_bytes() == s.options.program.read_bytes(),
            f"upgrade: the program in {p.install_dir} was not replaced")
    f.check(not default_dir.exists(), f"upgrade: installed in {default_dir} too")
    entry = s.uninstall_entry() or {}
    f.check(entry.get("InstallLocation") == ("REG_SZ", folder),
            f"upgrade: InstallLocation {entry.get('InstallLocation')}")

    other = p.drive_c / "Other Place"
    before = InstallState(s)
    code = s.install(*tail_argument("/D=", p.windows_path(other)))
    f.check(code == EXIT_INSTALLED_ELSEWHERE, f"/D= another folder: exit code {code}, expected "
                                              f"{EXIT_INSTALLED_ELSEWHERE}")
    f.check(not other.exists(), f"/D= another folder: {other} was made")
    expected = f"Not installed in {p.windows_path(other)}: {PRODUCT} is installed in {folder}."
    f.check(p.last_log_line().endswith(expected), f"/D= another folder: log line "
                                                  f"{p.last_log_line()!r}, expected {expected!r}")
    f.check(not before.changes(InstallState(s)),
            f"/D= another folder: changed {before.changes(InstallState(s))}")

    for newer in ("1.0.1", "2.0.0"):
        s.reg("add", UNINSTALL_KEY, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", newer)
        before = InstallState(s)
        code = s.install()
        f.check(code == EXIT_NEWER_INSTALLED, f"over {newer}: exit code {code}, expected "
                                              f"{EXIT_NEWER_INSTALLED}")
        f.check(not before.changes(InstallState(s)),
                f"over {newer}: changed {before.changes(InstallState(s))}")
        expected = f"Not installed: {PRODUCT} {newer}, a newer version, is installed."
        f.check(p.last_log_line().endswith(expected), f"over {newer}: log line "
                                                      f"{p.last_log_line()!r}")
    s.reg("add", UNINSTALL_KEY, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", "0.9.0")
    f.check(s.install() == EXIT_INSTALLED, "over an older version: not installed")

    # A copy of the install left in another folder (as an earlier installer could leave
    # one): its uninstaller removes its own files only.
    stale = p.drive_c / "Stale Copy"
    shutil.copytree(p.install_dir, stale)
    installed_in = p.install_dir
    p.at(stale)
    code = s.uninstall_in_place(folder=p.windows_path(stale))
    wine_session.wineserver(s.wine_state, s.session, "--wait", timeout=90)
    f.check(code == EXIT_INSTALLED, f"the stale copy's uninstaller: exit code {code}")
    f.check(not stale.exists(), f"the stale copy's uninstaller left {stale}")
    p.at(installed_in)
    entry = s.uninstall_entry() or {}
    f.check(entry.get("InstallLocation") == ("REG_SZ", folder),
            f"the stale copy's uninstaller removed the install's entry ({entry})")
    f.check(shortcut_target_ok(p.start_menu_shortcut, p),
            "the stale copy's uninstaller removed the install's Start-menu shortcut")
    return f.report()


def install_folder(s):
    """/D= naming a folder that holds other files is refused, a stray Valdenne.exe among them
    or not, with every file in it as it was; an empty or new folder and one that holds only
    files the installer writes are taken. /D= is taken quoted, as administrators write it,
    and as some shells pass it, the whole argument quoted."""
    f = Checks()
    p = s.prefix
    s.register_runtime()
    default_dir = p.install_dir
    theirs = {"Uninstall.exe": b"someone else's uninstaller", "install.log": b"their log",
              "notes.txt": b"a learner's notes"}
    own = {"Valdenne.exe": b"an older program", "Uninstall.exe": b"an older uninstaller",
           "install.log": "2025-01-01 00:00:00 an older line\r\n".encode("utf-16"),
           "THIRD-PARTY-NOTICES.txt": b"notices", "WebView2Loader.dll": b"a loader"}
    cases = [
        # (case, folder, its files (None: no folder), how /D= is written, exit code)
        ("other files", "My Documents", theirs, "plain", EXIT_FOLDER_NOT_EMPTY),
        ("other files and a stray Valdenne.exe", "Tools", {**theirs, "Valdenne.exe": b"stray"},
         "quoted", EXIT_FOLDER_NOT_EMPTY),
        ("the installer's files and a folder", "With Folder",
         {"Valdenne.exe": b"stray", "data/x.txt": b"x"}, "plain", EXIT_FOLDER_NOT_EMPTY),
        ("a new folder", "Learning Apps/Valdenne", None, "quoted", EXIT_INSTALLED),
        ("only the installer's files", "Left Over", own, "whole argument quoted",
         EXIT_INSTALLED),
        ("empty", "Empty Folder", {}, "plain", EXIT_INSTALLED),
    ]
    for case, name, files, written, expected in cases:
        folder = p.drive_c / name
        if files is not None:
            folder.mkdir(parents=True)
        for file_name, data in (files or {}).items():
            (folder / file_name).parent.mkdir(parents=True, exist_ok=True)
            (folder / file_name).write_bytes(data)
        before = folder_contents(folder)
        path = p.windows_path(folder)
        code = {"plain": lambda: s.install(*tail_argument("/D=", path)),
                "quoted": lambda: s.install_quoted(f'/D="{path}"'),
                "whole argument quoted": lambda: s.install_quoted(f'"/D={path}"')}[written]()
        f.check(code == expected, f"{case} ({written}): exit code {code}, expected {expected}")
        if expected != EXIT_INSTALLED:
            f.check(folder_contents(folder) == before,
                    f"{case}: the folder's files changed: {sorted(folder_contents(folder))}")
            f.check(s.uninstall_entry() is None, f"{case}: an uninstall entry was written")
            continue
        p.at(folder)
        f.check(p.program.exists() and p.program.read_bytes() == s.options.program.read_bytes(),
                f"{case} ({written}): not installed in {folder}")
        f.check(not default_dir.exists(), f"{case} ({written}): installed in {default_dir}")
        entry = s.uninstall_entry() or {}
        f.check(entry.get("InstallLocation") == ("REG_SZ", path),
                f"{case}: InstallLocation {entry.get('InstallLocation')}")
        f.check(s.uninstall() == EXIT_INSTALLED, f"{case}: not uninstalled")
    return f.report()


def short_path(s, path):
    """The 8.3 form of an existing Windows path, as Windows (here Wine) gives it."""
    answer = s.wine_state / "short-path.txt"
    s.run(s.options.helper, "short", path, win_path(answer))
    return answer.read_text(encoding="utf-16").strip() if answer.exists() else ""


def folder_identity(s):
    """An install is one folder however a path names it: /D= naming it by a short (8.3)
    name, another case, a trailing separator, a substituted drive, a link or with quotes
    upgrades it in place, and its uninstaller started through such a path removes its
    shortcuts and entry."""
    f = Checks()
    p = s.prefix
    s.register_runtime()
    p.at(p.drive_c / "Learning Apps" / "Valdenne here")
    folder = p.windows_path(p.install_dir)
    code = s.install(*tail_argument("/D=", folder))
    if not f.check(code == EXIT_INSTALLED, f"the first install: exit code {code}"):
        return f.report()
    # A drive letter for a folder, as subst makes one (Wine keeps drives as links in
    # dosdevices), and a link to the install folder, as a junction is.
    (s.wine_state / "prefix" / "dosdevices" / "s:").symlink_to(p.drive_c / "Learning Apps")
    (p.drive_c / "Linked").symlink_to(p.install_dir)
    short = short_path(s, folder)
    print(f"[installer_session] the short name of {folder}: {short}")
    f.check(short and short.lower() != folder.lower(), f"no short name for {folder}: {short!r}")
    spellings = [
        # (case, path, how /D= is written, also uninstalled through it)
        ("short name", short, "plain", True),
        ("another case", folder.upper().replace("C:", "c:"), "plain", True),
        ("trailing separator", folder + "\\", "plain", True),
        ("substituted drive", "S:\\Valdenne here", "plain", True),
        ("link", "C:\\Linked", "plain", True),
        ("quoted", folder, "quoted", False),
    ]
    folders = {path.name for path in p.drive_c.iterdir()}
    for case, path, written, uninstall_through in spellings:
        p.program.write_bytes(b"an older program")
        code = (s.install(*tail_argument("/D=", path)) if written == "plain"
                else s.install_quoted(f'/D="{path}"'))
        f.check(code == EXIT_INSTALLED, f"{case} {path}: exit code {code}")
        f.check(p.program.read_bytes() == s.options.program.read_bytes(),
                f"{case}: the program in {p.install_dir} was not replaced")
        entry = s.uninstall_entry() or {}
        f.check(entry.get("InstallLocation") == ("REG_SZ", folder),
                f"{case}: InstallLocation {entry.get('InstallLocation')}")
        made = {path.name for path in p.drive_c.iterdir()} - folders
        f.check(not made, f"{case}: folders made in C: {made}")
        if not uninstall_through:
            continue
        code = s.uninstall_in_place(folder=path)
        f.check(code == EXIT_INSTALLED, f"{case}: the uninstaller's exit code {code}")
        f.check(s.uninstall_entry() is None, f"{case}: the uninstaller left the entry")
        f.check(not p.start_menu_shortcut.exists(), f"{case}: the uninstaller left the shortcut")
        f.check(s.install(*tail_argument("/D=", folder)) == EXIT_INSTALLED,
                f"{case}: not installed again")
    return f.report()


def access_list(s, path):
    """The owner and access list of a Windows path as SDDL ("O:...D:..."), as Windows (here
    Wine) reports them, or ""."""
    answer = s.wine_state / "access-list.txt"
    answer.unlink(missing_ok=True)
    s.run(s.options.helper, "acl", path, win_path(answer))
    return answer.read_text(encoding="utf-16").strip() if answer.exists() else ""


def access_entries(sddl):
    """The DACL's flags ("P" when protected) and its entries as (type, flags, rights, SID)."""
    dacl = sddl.partition("D:")[2]
    flags = dacl.partition("(")[0]
    entries = [tuple(entry.split(";")[i] for i in (0, 1, 2, 5))
               for entry in re.findall(r"\(([^)]*)\)", dacl)]
    return flags, entries


SDDL_RIGHTS = {"GA": 0x10000000, "GR": 0x80000000, "GW": 0x40000000, "GX": 0x20000000,
               "FA": 0x1F01FF, "FR": 0x120089, "FW": 0x120116, "FX": 0x1200A0,
               "SD": 0x10000, "RC": 0x20000, "WD": 0x40000, "WO": 0x80000}


def access_mask(rights):
    """An SDDL entry's rights ("0x1301ff", "FA", "FRFW"...) as a number."""
    if rights.lower().startswith("0x"):
        return int(rights, 16)
    return sum(SDDL_RIGHTS.get(rights[i:i + 2], 0xFFFFFFFF) for i in range(0, len(rights), 2))


def folder_access(s):
    """A folder that /D= names outside the profile is made, with its missing parents, for
    the user alone (as far as Wine shows it: entries of the user, SYSTEM and Administrators
    only, none inherited, no one else able to change the installed files); the default
    folder in the profile is made as the profile's. An existing folder that others can change, or one holding a
    file that others can change, is refused with nothing changed, also when it is the
    install being upgraded."""
    f = Checks()
    p = s.prefix
    s.register_runtime()
    sid = re.search(r"O:(S-[0-9-]+)", access_list(s, p.windows_path(p.local_app_data)))
    if not f.check(sid, "the user's SID could not be read from the profile's owner"):
        return f.report()
    sid = sid.group(1)
    alone = {sid, "SY", "BA"}
    change_rights = 0x500D0156  # as the installer counts them (valdenne.nsi)

    def who_can_change(entries):
        return {who for kind, _, rights, who in entries
                if kind == "A" and access_mask(rights) & change_rights}

    # Wine keeps no access list of its own on this file system: it turns the one set into the
    # file's Unix mode and reads that back (the owner's entry, SYSTEM's, and Everyone's, WD,
    # from the others' bits). What it can show is who gets no access: the protected flag,
    # the Administrators' entry and inheritance into the files are Windows' alone.
    p.at(p.drive_c / "New Apps" / "Valdenne")
    code = s.install(*tail_argument("/D=", p.windows_path(p.install_dir)))
    f.check(code == EXIT_INSTALLED, f"new folder: exit code {code}")
    for folder in (p.install_dir, p.install_dir.parent):
        flags, entries = access_entries(access_list(s, p.windows_path(folder)))
        print(f"[installer_session] {p.windows_path(folder)}: {flags} {entries}")
        f.check(entries and {who for *_, who in entries} <= alone,
                f"{folder}: access list {flags} {entries}, expected entries of {alone} only")
        f.check(not any("ID" in entry_flags for _, entry_flags, *_ in entries),
                f"{folder}: inherited entries {entries}")
        f.check(folder.stat().st_mode & 0o007 == 0,
                f"{folder}: mode {folder.stat().st_mode:o}, open to others")
    for path in (p.program, p.install_dir / "WebView2Loader.dll", p.uninstaller):
        _, entries = access_entries(access_list(s, p.windows_path(path)))
        f.check(who_can_change(entries) <= alone,
                f"{path.name}: access list {entries} lets others change it")
    f.check(s.uninstall() == EXIT_INSTALLED, "new folder: not uninstalled")

    # The default folder, in the profile, is made the ordinary way: as the profile's.
    p.at(p.local_app_data / "Programs" / PRODUCT)
    f.check(s.install() == EXIT_INSTALLED, "default folder: not installed")
    flags, entries = access_entries(access_list(s, p.windows_path(p.install_dir)))
    _, profile_entries = access_entries(access_list(s, p.windows_path(p.local_app_data)))
    f.check("P" not in flags and entries == profile_entries,
            f"default folder: access list {flags} {entries}, not the profile's {profile_entries}")
    f.check(s.uninstall() == EXIT_INSTALLED, "default folder: not uninstalled")
    wine_session.wineserver(s.wine_state, s.session, "--wait", timeout=90)

    # A mode that lets others write lets Everyone (WD) change the file, as Wine reads it.
    cases = [
        # (case, folder, its files, the path opened to others)
        ("a folder others can change", "Shared", {}, "."),
        ("a file in it others can change", "Left Over", {"Valdenne.exe": b"an older program"},
         "Valdenne.exe"),
    ]
    for case, name, files, opened in cases:
        folder = p.drive_c / name
        folder.mkdir()
        for file_name, data in files.items():
            (folder / file_name).write_bytes(data)
        (folder / opened).chmod(0o777)
        _, entries = access_entries(access_list(s, p.windows_path(folder / opened)))
        if not f.check("WD" in who_can_change(entries), f"{case}: not open to others: {entries}"):
            continue
        before = folder_contents(folder)
        code = s.install(*tail_argument("/D=", p.windows_path(folder)))
        f.check(code == EXIT_FOLDER_OPEN_TO_OTHERS,
                f"{case}: exit code {code}, expected {EXIT_FOLDER_OPEN_TO_OTHERS}")
        f.check(folder_contents(folder) == before,
                f"{case}: the folder's files changed: {sorted(folder_contents(folder))}")
        f.check(s.uninstall_entry() is None, f"{case}: an uninstall entry was written")

    # An install whose folder was opened to others since is not upgraded in place.
    p.at(p.drive_c / "Opened Later")
    code = s.install(*tail_argument("/D=", p.windows_path(p.install_dir)))
    if not f.check(code == EXIT_INSTALLED, f"opened later: the first install's exit code {code}"):
        return f.report()
    p.uninstaller.chmod(0o666)
    before = InstallState(s)
    code = s.install()
    f.check(code == EXIT_FOLDER_OPEN_TO_OTHERS,
            f"upgrade of an opened folder: exit code {code}, expected {EXIT_FOLDER_OPEN_TO_OTHERS}")
    f.check(not before.changes(InstallState(s)),
            f"upgrade of an opened folder: changed {before.changes(InstallState(s))}")
    return f.report()


def uninstall(s):
    """The entry's quiet command, run as a deployment tool runs it, ends when the uninstall
    ends, with its code. It removes the files it installed, the uninstaller and the empty
    folder included before it ends, its shortcuts and its entry, and nothing else; the
    browsing profile only when asked, and exactly that folder; a profile file in use is
    retried, and then stops the uninstall with the whole profile kept."""
    f = Checks()
    p = s.prefix
    s.register_runtime()
    own_file = p.install_dir / "my notes.txt"
    beside_profile = {
        p.local_app_data / f"{PROFILE_FOLDER}.backup" / "Cookies": b"a backup",
        p.local_app_data / f"{PROFILE_FOLDER}.txt": b"a file named like the profile",
        p.local_app_data / "Other Program" / "settings.ini": b"another program's",
    }
    for path, data in beside_profile.items():
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    cookies = p.profile / "EBWebView" / "Default" / "Cookies"
    for args, own, profile_kept in (([], True, True), (["/DeleteProfile"], True, False),
                                    ([], False, True)):
        label = " ".join(args) or "no option"
        label += ", a file of the learner's in the folder" if own else ""
        s.install("/DesktopShortcut")
        if not f.check(p.uninstaller.exists(), f"{label}: nothing installed to uninstall"):
            continue
        if own:
            own_file.write_bytes(b"the learner's own")
        cookies.parent.mkdir(parents=True, exist_ok=True)
        cookies.write_bytes(b"a learner's sign-in")
        code = s.uninstall(*args)
        f.check(code == EXIT_INSTALLED, f"{label}: exit code {code}")
        # As the command ends, but for the uninstaller, which goes once its process has.
        kept = {own_file.name: b"the learner's own"} if own else {}
        left = folder_contents(p.install_dir) or {}
        left.pop("Uninstall.exe", None)
        f.check(left == kept, f"{label}: the install folder holds {sorted(left)} as the "
                              f"uninstall ends")
        wine_session.wineserver(s.wine_state, s.session, "--wait", timeout=90)
        left = folder_contents(p.install_dir)
        f.check(left == (kept or None), f"{label}: the install folder holds "
                                        f"{sorted(left) if left else left} in the end")
        f.check(not p.start_menu_shortcut.exists(), f"{label}: the Start-menu shortcut is left")
        f.check(not p.desktop_shortcut.exists(), f"{label}: the desktop shortcut is left")
        f.check(s.uninstall_entry() is None, f"{label}: the uninstall entry is left")
        f.check(cookies.exists() == profile_kept,
                f"{label}: the profile was {'deleted' if profile_kept else 'kept'}")
        f.check(p.profile.exists() == profile_kept, f"{label}: the profile folder was "
                                                    f"{'deleted' if profile_kept else 'kept'}")
        for path, data in beside_profile.items():
            f.check(path.exists() and path.read_bytes() == data, f"{label}: {path} was changed")
        own_file.unlink(missing_ok=True)
    # An install started as the uninstall's command ends, as a deployment tool reinstalls:
    # nothing of the uninstall deletes its files afterwards.
    s.install()
    code = s.uninstall()
    reinstalled = s.install()
    wine_session.wineserver(s.wine_state, s.session, "--wait", timeout=90)
    f.check(code == EXIT_INSTALLED and reinstalled == EXIT_INSTALLED,
            f"uninstall then install at once: exit codes {code}, {reinstalled}")
    f.check(p.uninstaller.exists() and p.program.exists() and s.uninstall_entry(),
            f"uninstall then install at once: the install lost its files or entry: "
            f"{sorted(folder_contents(p.install_dir) or [])}")

    # A profile file in use for a moment (the runtime's processes closing) is deleted on a
    # later try: it is let go a second after the uninstaller's first try. One that stays in
    # use stops the uninstall, which says so, with the whole profile kept: no file of it
    # deleted.
    for label, briefly in (("in use for a moment", True), ("in use", False)):
        s.install()
        cookies.parent.mkdir(parents=True, exist_ok=True)
        cookies.write_bytes(b"a learner's sign-in")
        (p.profile / "Local State").write_bytes(b"{}")
        (p.profile / "EBWebView" / "Default" / "History").write_bytes(b"pages")
        profile = folder_contents(p.profile)
        holder = s.start_helper("hold", p.windows_path(cookies), "60000",
                                options=[p.windows_path(p.profile)] if briefly else [])
        if not f.check(holder is not None, f"{label}: the profile file could not be held"):
            continue
        code = s.uninstall("/DeleteProfile")
        stop_process(holder)
        if briefly:
            f.check(code == EXIT_INSTALLED, f"{label}: exit code {code}")
            f.check(not p.profile.exists(), f"{label}: the profile is left")
            f.check(s.uninstall_entry() is None, f"{label}: the uninstall entry is left")
            continue
        f.check(code == EXIT_PROFILE_NOT_DELETED,
                f"{label}: exit code {code}, expected {EXIT_PROFILE_NOT_DELETED}")
        f.check(folder_contents(p.profile) == profile,
                f"{label}: the profile changed: {sorted(folder_contents(p.profile) or [])}, "
                f"was {sorted(profile)}")
        f.check(not (p.local_app_data / f"{PROFILE_FOLDER}.deleting").exists(),
                f"{label}: a part of the profile is left beside it")
        f.check(p.program.exists() and s.uninstall_entry() is not None
                and p.start_menu_shortcut.exists(),
                f"{label}: the program was uninstalled all the same")
        expected = (f"Not uninstalled: the browsing profile {p.windows_path(p.profile)} could "
                    f"not be deleted (a file in it is in use); it is kept whole.")
        f.check(p.last_log_line().endswith(expected),
                f"{label}: log line {p.last_log_line()!r}, expected {expected!r}")
    return f.report()


def other_user(s):
    """An installer or uninstaller that runs as another user than the desktop's shell stops,
    changing nothing; run as the shell's user, or with no shell window at all (a remote
    shell under the learner's own account), it goes on, elevated as every Wine process is."""
    f = Checks()
    p = s.prefix
    s.register_runtime()
    cookies = p.profile / "EBWebView" / "Default" / "Cookies"
    cases = [
        # (case, stand-in shell: None for none, its options; what runs, expected exit code)
        ("no shell window", None, "installer", EXIT_INSTALLED),
        ("the shell's user", [], "installer", EXIT_INSTALLED),
        ("another user", ["--other-user"], "installer", EXIT_OTHER_USER),
        ("another user", ["--other-user"], "uninstaller /DeleteProfile", EXIT_OTHER_USER),
        ("the shell's user", [], "uninstaller /DeleteProfile", EXIT_INSTALLED),
    ]
    for label, shell_options, program, expected in cases:
        label = f"{program}, {label}"
        shell = None
        if shell_options is not None:
            shell = s.start_helper("shell", "90000", options=shell_options)
            if not f.check(shell is not None, f"{label}: the stand-in shell did not start"):
                continue
        if p.program.exists():
            p.program.write_bytes(b"the installed program")
        cookies.parent.mkdir(parents=True, exist_ok=True)
        cookies.write_bytes(b"a learner's sign-in")
        before = InstallState(s)
        code = s.install() if program == "installer" else s.uninstall("/DeleteProfile")
        stop_process(shell)
        f.check(code == expected, f"{label}: exit code {code}, expected {expected}")
        if expected == EXIT_OTHER_USER:
            f.check(not before.changes(InstallState(s)),
                    f"{label}: changed {before.changes(InstallState(s))}")
        elif program == "installer":
            f.check(p.program.read_bytes() == s.options.program.read_bytes(),
                    f"{label}: not installed")
        else:
            f.check(not p.program.exists() and not p.profile.exists(),
                    f"{label}: not uninstalled")
        wine_session.wineserver(s.wine_state, s.session, "--wait", timeout=90)
    return f.report()


def nsis_strings(installer):
    """The script's data of an NSIS installer (solid LZMA), decompressed."""
    data = installer.read_bytes()
    for at in range(0, len(data) - 28, 512):
        if data[at + 4:at + 20] == struct.pack("<I", 0xDEADBEEF) + b"NullsoftInst":
            break
    else:
        return b""
    following = struct.unpack_from("<I", data, at + 24)[0]
    properties, dictionary = data[at + 28], struct.unpack_from("<I", data, at + 29)[0]
    decompressor = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[{
        "id": lzma.FILTER_LZMA1, "dict_size": dictionary, "lc": properties % 9,
        "lp": properties // 9 % 5, "pb": properties // 45}])
    try:
        return decompressor.decompress(data[at + 33:at + following])
    except lzma.LZMAError:
        return b""


def constants(options):
    """The shipped installer fetches the bootstrapper from Microsoft's documented address
    and accepts only Microsoft's signature under Microsoft's code-signing root, revocation
    checked, with the documented time limits; the test build's overrides (its own root
    among them) are in the test build only."""
    f = Checks()
    builds = {
        "shipped": (options.shipped_installer,
                    [SHIPPED_BOOTSTRAPPER_URL, f"not signed by {SHIPPED_SIGNER}",
                     SHIPPED_ROOT_SHA256, f"does not chain to {SHIPPED_ROOT_NAME} (",
                     REVOCATION_CHECKED,
                     "did not finish within 300 s", "did not finish within 1200 s and"],
                    ["127.0.0.1", options.signer, options.root_name, options.root_sha256]),
        "test": (options.installer,
                 [f"http://127.0.0.1:{options.port}{BOOTSTRAPPER_PATH}",
                  f"not signed by {options.signer}", options.root_sha256,
                  f"does not chain to {options.root_name} (", REVOCATION_CHECKED],
                 [SHIPPED_BOOTSTRAPPER_URL, f"signed by {SHIPPED_SIGNER}", SHIPPED_ROOT_SHA256]),
    }
    for build, (installer, present, absent) in builds.items():
        strings = nsis_strings(installer)
        if not f.check(strings, f"{build}: no NSIS data found in {installer}"):
            continue
        for text in present:
            f.check(text.encode("utf-16-le") in strings, f"{build}: {text!r} is missing")
        for text in absent:
            f.check(text.encode("utf-16-le") not in strings, f"{build}: {text!r} is there")
    return f.report()


COMMANDS = {
    "install": install,
    "program-running": program_running,
    "bootstrapper": bootstrapper,
    "runtime-found": runtime_found,
    "upgrade": upgrade,
    "install-folder": install_folder,
    "folder-identity": folder_identity,
    "folder-access": folder_access,
    "uninstall": uninstall,
    "other-user": other_user,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("state", type=pathlib.Path)
    parser.add_argument("command", choices=["setup", "teardown", "constants", "root", *COMMANDS])
    for option in ("runner", "installer", "standin", "helper", "program", "shipped-installer"):
        parser.add_argument(f"--{option}", type=pathlib.Path)
    parser.add_argument("--port", type=int)
    parser.add_argument("--signer")
    parser.add_argument("--root-name")
    parser.add_argument("--root-sha256")
    options = parser.parse_args()
    state = options.state.resolve()
    options.state = state
    if options.command == "root":
        print(certificate_sha256(pinned_root(state, options.root_name) / "root.pem"))
        return 0
    if options.command == "constants":
        return constants(options)
    # Wine links the prefix's Desktop and other user folders to the home folder: this one
    # is the test's, so that nothing lands in the real home.
    home = state / "home"
    os.environ["HOME"] = str(home)
    os.environ["XDG_CONFIG_HOME"] = str(home / ".config")
    if options.command == "setup":
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(state / "tests", ignore_errors=True)
        (home / "Desktop").mkdir(parents=True)
        wine_session.setup(state / "wine")
        return 0
    if options.command == "teardown":
        wine_session.teardown(state / "wine")
        return 0
    session = Session(state, options, options.command)
    failed = 1
    try:
        failed = COMMANDS[options.command](session)
    finally:
        session.close(passed=not failed)
    return failed


if __name__ == "__main__":
    sys.exit(main())
