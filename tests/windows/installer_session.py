"""Runs the installer's tests under Wine in a virtual display, in a Wine prefix of their own.

    installer_session.py <state dir> <command> --runner R --installer I --standin S
                         --program P --port N --signer NAME

Commands, run in this order by CTest (each makes the install it needs):
    setup            Xvfb and a fresh prefix (wine_session.py's), a home folder of its own
    install          silent install with no runtime and nothing serving the bootstrapper
    program-running  a running Valdenne.exe stops the install with nothing changed
    bootstrapper     the runtime's bootstrapper from loopback: refused unless signed, then run
    reinstall        an install over an install replaces the program in place
    uninstall        the profile kept, then deleted on request
    teardown         stops Xvfb and Wine

`--installer` is the test build of the installer, which fetches the bootstrapper from
http://127.0.0.1:<port>/ and accepts its signature only from NAME; `--standin` is the
stand-in bootstrapper, signed here with throw-away certificates; `--program` the built
Valdenne.exe. Every Wine call has a timeout (wine_session.py's helpers).
"""

import argparse
import http.server
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

import pefile

import wine_session
from wine_session import exit_code, load_session, run_with_runner, run_wine, win_path

PRODUCT = "Valdenne"
VERSION = "1.0.0"
PUBLISHER = "Quillmere"
PROFILE_FOLDER = "app.valdenne.mobile"
RUNTIME_VERSION = "143.0.3650.58"  # what the stand-in registers
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall" + "\\" + PRODUCT
BOOTSTRAPPER_PATH = "/fwlink/p/?LinkId=2124703"  # the loopback address's path, as Microsoft's

EXIT_INSTALLED, EXIT_PROGRAM_RUNNING, EXIT_RUNTIME_MISSING = 0, 2, 3
INSTALL_TIMEOUT = 120
RT_ICON, RT_GROUP_ICON = 3, 14


class Failures(list):
    def check(self, condition, message):
        if not condition:
            self.append(message)
        return condition

    def report(self):
        for failure in self:
            print("FAILED:", failure)
        return 1 if self else 0


class Prefix:
    """The Wine prefix's folders of the user, as Linux paths."""

    def __init__(self, wine_state):
        self.drive_c = wine_state / "prefix" / "drive_c"
        users = [d for d in (self.drive_c / "users").iterdir() if d.name != "Public"]
        self.user = users[0]
        self.local_app_data = self.user / "AppData" / "Local"
        self.install_dir = self.local_app_data / "Programs" / PRODUCT
        self.program = self.install_dir / f"{PRODUCT}.exe"
        self.uninstaller = self.install_dir / "Uninstall.exe"
        self.log = self.install_dir / "install.log"
        self.profile = self.local_app_data / PROFILE_FOLDER
        programs = self.user / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu"
        self.start_menu_shortcut = programs / "Programs" / f"{PRODUCT}.lnk"
        self.desktop_shortcut = self.user / "Desktop" / f"{PRODUCT}.lnk"

    def windows_path(self, path):
        return "C:\\" + str(path.relative_to(self.drive_c)).replace("/", "\\")

    def log_lines(self):
        if not self.log.exists():
            return []
        return self.log.read_text(encoding="utf-16").splitlines()


class Session:
    def __init__(self, state, options):
        self.state = state
        self.wine_state = state / "wine"
        self.options = options
        self.session = load_session(self.wine_state)
        self.prefix = Prefix(self.wine_state)
        self.runs = 0

    def run(self, program, *args, timeout=INSTALL_TIMEOUT):
        """Runs a Windows program to its end; returns its exit code (None if unknown)."""
        self.runs += 1
        facts, out, err = run_with_runner(self.wine_state, self.session, self.options.runner,
                                          timeout, [win_path(program), *args],
                                          f"run{self.runs}-{pathlib.Path(program).stem}")
        if "timed-out" in facts:
            print(f"[installer_session] {program} timed out after {timeout} s")
        return exit_code(facts)

    def install(self, *args):
        code = self.run(self.options.installer, "/S", *args)
        print(f"[installer_session] installer /S {' '.join(args)}: exit code {code}")
        return code

    def ensure_installed(self):
        if not self.prefix.program.exists():
            self.install()

    def uninstall(self, *args):
        """Runs the uninstaller silently and waits for it. It copies itself to the temporary
        folder and returns at once (so that it can delete itself), so its work is watched."""
        self.run(self.prefix.uninstaller, "/S", *args)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            files_gone = not self.prefix.install_dir.exists()
            profile_done = "/DeleteProfile" not in args or not self.prefix.profile.exists()
            if files_gone and profile_done and self.uninstall_entry() is None:
                return True
            time.sleep(0.5)
        return False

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

    def delete_runtime_registration(self):
        wine_session.reg(self.wine_state, self.session, "delete",
                         wine_session.RUNTIME_CLIENT_KEY)


def free_port(port):
    with socket.socket() as probe:
        probe.settimeout(2)
        return probe.connect_ex(("127.0.0.1", port)) != 0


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


# -- tests -----------------------------------------------------------------------------------

def install(s):
    """A silent install into a fresh prefix with no runtime and no bootstrapper to fetch."""
    f = Failures()
    p = s.prefix
    if not free_port(s.options.port):
        f.append(f"something listens on 127.0.0.1:{s.options.port}, which this test needs free")
        return f.report()
    if not f.check(not p.install_dir.exists(), "the prefix is not fresh: Valdenne is installed"):
        return f.report()

    code = s.install("/DesktopShortcut")
    f.check(code == EXIT_RUNTIME_MISSING,
            f"exit code {code}, expected {EXIT_RUNTIME_MISSING} (installed, runtime missing)")
    f.check(p.program.exists() and p.program.read_bytes() == s.options.program.read_bytes(),
            f"{p.program} is not the built program")
    f.check(p.uninstaller.exists(), f"no {p.uninstaller}")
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
        "UninstallString": ("REG_SZ", f'"{uninstaller}"'),
        "QuietUninstallString": ("REG_SZ", f'"{uninstaller}" /S'),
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
    f.check(set(entry) == set(expected) | {"EstimatedSize"},
            f"unexpected uninstall entry values {sorted(set(entry) - set(expected))}")

    # The installer and the uninstaller it wrote carry the program's icon and the version.
    _, program_images, _ = resource_facts(s.options.program)
    for pe_file in (s.options.installer, p.uninstaller):
        if not pe_file.exists():
            continue
        groups, images, strings = resource_facts(pe_file)
        f.check(groups == 1 and images == program_images,
                f"{pe_file.name}: {groups} icon groups, images "
                f"{'the' if images == program_images else 'not the'} program's")
        for key, value in (("ProductName", PRODUCT), ("CompanyName", PUBLISHER),
                           ("ProductVersion", VERSION), ("FileVersion", VERSION)):
            f.check(strings.get(key) == value, f"{pe_file.name}: version {key} "
                                               f"{strings.get(key)!r}, expected {value!r}")

    # The installed program starts, and tells the user that the runtime is missing.
    f.check(wine_session.missing_runtime(s.wine_state, s.options.runner, p.program) == 0,
            "the installed program did not show the missing-runtime dialog")
    return f.report()


def program_running(s):
    """A running Valdenne.exe is noticed: silently, nothing is installed over it."""
    f = Failures()
    p = s.prefix
    s.ensure_installed()
    s.delete_runtime_registration()
    before = p.program.read_bytes()
    # Without a runtime the program waits in its missing-runtime dialog until dismissed.
    report = s.wine_state / "running.report"
    running = subprocess.Popen(
        ["wine", str(s.options.runner), win_path(report), "60", p.windows_path(p.program)],
        env=wine_session.wine_env(s.wine_state, s.session), stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        pid = wait_for_windows_process(p.windows_path(p.program), 30)
        if not f.check(pid is not None, "the program did not start"):
            return f.report()
        code = s.install()
        f.check(code == EXIT_PROGRAM_RUNNING,
                f"exit code {code}, expected {EXIT_PROGRAM_RUNNING} (the program is running)")
        f.check(p.program.read_bytes() == before, "the running program's file was changed")
        f.check(p.log_lines()[-1:] and p.log_lines()[-1].endswith(
            f"Not installed: {PRODUCT} is running ({PRODUCT}.exe is in use)."),
            f"the log's last line is not the running program's: {p.log_lines()[-1:]}")
        os.kill(pid, signal.SIGKILL)
    finally:
        try:
            running.wait(timeout=90)
        except subprocess.TimeoutExpired:
            running.kill()
    return f.report()


def wait_for_windows_process(windows_path, timeout):
    """The Linux pid of a Wine process started from `windows_path`, once it runs."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for entry in pathlib.Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                command = (entry / "cmdline").read_bytes().split(b"\0")[0]
            except OSError:
                continue
            command = command.decode(errors="replace").strip()
            if command.lower() == windows_path.lower():
                return int(entry.name)
        time.sleep(0.2)
    return None


class BootstrapperServer(http.server.ThreadingHTTPServer):
    """Serves the bootstrapper as Microsoft's address does: a redirect, then the file."""

    def __init__(self, port):
        self.payload = b""
        self.requests = []
        super().__init__(("127.0.0.1", port), BootstrapperHandler)


class BootstrapperHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.requests.append(self.path)
        if self.path == BOOTSTRAPPER_PATH:
            self.send_response(302)
            self.send_header("Location", f"http://127.0.0.1:{self.server.server_port}"
                                         "/MicrosoftEdgeWebview2Setup.exe")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path == "/MicrosoftEdgeWebview2Setup.exe":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(self.server.payload)))
            self.end_headers()
            self.wfile.write(self.server.payload)
        else:
            self.send_error(404)

    def log_message(self, *args):
        pass


def signed_standins(s):
    """The stand-in unsigned, signed by the name the test installer accepts, and signed by
    another name: throw-away certificates under one throw-away root."""
    work = s.state / "signing"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)

    def run(*command):
        subprocess.run(command, cwd=work, check=True, timeout=60, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key",
        "-out", "root.pem", "-days", "2", "-subj", "/CN=Valdenne Test Root",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign")
    (work / "leaf.ext").write_text("basicConstraints=CA:FALSE\n"
                                   "keyUsage=critical,digitalSignature\n"
                                   "extendedKeyUsage=codeSigning\n")
    standins = {"unsigned": s.options.standin.read_bytes()}
    for name, signer in (("signed", s.options.signer), ("other", "Someone Else")):
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
            "-out", f"{name}.csr", "-subj", f"/CN={signer}")
        run("openssl", "x509", "-req", "-in", f"{name}.csr", "-CA", "root.pem", "-CAkey",
            "root.key", "-CAcreateserial", "-days", "2", "-extfile", "leaf.ext", "-out",
            f"{name}.pem")
        run("osslsigncode", "sign", "-h", "sha256", "-certs", f"{name}.pem", "-key",
            f"{name}.key", "-in", str(s.options.standin), "-out", f"{name}.exe")
        standins[name] = (work / f"{name}.exe").read_bytes()
    return standins


def bootstrapper(s):
    """No runtime: the bootstrapper is fetched from loopback (through a redirect) and run
    with "/silent /install" only with a valid signature of the expected signer; its
    registration is then seen."""
    f = Failures()
    p = s.prefix
    s.ensure_installed()
    s.delete_runtime_registration()
    standins = signed_standins(s)
    arguments = s.state / "standin-arguments.txt"
    os.environ["VALDENNE_STANDIN_REPORT"] = win_path(arguments)
    try:
        server = BootstrapperServer(s.options.port)
    except OSError as error:
        f.append(f"cannot serve on 127.0.0.1:{s.options.port}: {error}")
        return f.report()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    signer = s.options.signer
    cases = [
        # (stand-in, exit code, last log line)
        ("unsigned", EXIT_RUNTIME_MISSING,
         r"WebView2 Runtime not installed: the downloaded installer has no valid signature "
         r"\(error 0x[0-9A-F]{8}\)\."),
        ("other", EXIT_RUNTIME_MISSING,
         rf"WebView2 Runtime not installed: the downloaded installer is not signed by "
         rf"{re.escape(signer)}\."),
        ("signed", EXIT_INSTALLED, rf"WebView2 Runtime {re.escape(RUNTIME_VERSION)} installed\."),
    ]
    try:
        for standin, expected_code, expected_line in cases:
            server.payload = standins[standin]
            server.requests.clear()
            arguments.unlink(missing_ok=True)
            code = s.install()
            last = (p.log_lines() or [""])[-1]
            print(f"[installer_session] {standin}: requests {server.requests}, log {last!r}")
            f.check(code == expected_code, f"{standin}: exit code {code}, expected {expected_code}")
            f.check(re.search(expected_line + "$", last), f"{standin}: log line {last!r}")
            f.check(server.requests == [BOOTSTRAPPER_PATH, "/MicrosoftEdgeWebview2Setup.exe"],
                    f"{standin}: requests {server.requests}")
            ran_with = arguments.read_text().split() if arguments.exists() else None
            if standin == "signed":
                f.check(ran_with == ["/silent", "/install"],
                        f"the bootstrapper ran with {ran_with}, expected /silent /install")
            else:
                f.check(ran_with is None, f"{standin}: the bootstrapper was run")
    finally:
        server.shutdown()
        server.server_close()
    return f.report()


def reinstall(s):
    """An install over an install (here with a runtime registered, so nothing is fetched:
    no server listens) replaces the program where it is and keeps one uninstall entry."""
    f = Failures()
    p = s.prefix
    s.ensure_installed()
    wine_session.reg(s.wine_state, s.session, "add", wine_session.RUNTIME_CLIENT_KEY, "/v", "pv",
                     "/t", "REG_SZ", "/d", RUNTIME_VERSION)
    p.program.write_bytes(b"an older program")
    code = s.install()
    f.check(code == EXIT_INSTALLED, f"exit code {code}, expected {EXIT_INSTALLED}")
    f.check(p.program.read_bytes() == s.options.program.read_bytes(),
            "the installed program was not replaced")
    f.check((p.log_lines() or [""])[-1].endswith(f"WebView2 Runtime {RUNTIME_VERSION} found."),
            f"log line {p.log_lines()[-1:]}")
    entry = s.uninstall_entry() or {}
    f.check(entry.get("InstallLocation") == ("REG_SZ", p.windows_path(p.install_dir)),
            f"InstallLocation {entry.get('InstallLocation')}")
    f.check(shortcut_target_ok(p.start_menu_shortcut, p), "the Start-menu shortcut is gone")
    return f.report()


def uninstall(s):
    """The uninstaller removes the program, its shortcuts and its entry, and the browsing
    profile only when asked."""
    f = Failures()
    p = s.prefix
    for args, profile_kept in (([], True), (["/DeleteProfile"], False)):
        label = " ".join(args) or "no option"
        s.ensure_installed()
        if not f.check(p.uninstaller.exists(), f"{label}: nothing installed to uninstall"):
            continue
        cookies = p.profile / "EBWebView" / "Default" / "Cookies"
        cookies.parent.mkdir(parents=True, exist_ok=True)
        cookies.write_bytes(b"a learner's sign-in")
        f.check(s.uninstall(*args), f"{label}: the uninstall did not finish within 60 s")
        f.check(not p.install_dir.exists(), f"{label}: {p.install_dir} is left")
        f.check(not p.start_menu_shortcut.exists(), f"{label}: the Start-menu shortcut is left")
        f.check(not p.desktop_shortcut.exists(), f"{label}: the desktop shortcut is left")
        f.check(s.uninstall_entry() is None, f"{label}: the uninstall entry is left")
        f.check(cookies.exists() == profile_kept,
                f"{label}: the profile was {'deleted' if profile_kept else 'kept'}")
    return f.report()


COMMANDS = {
    "install": install,
    "program-running": program_running,
    "bootstrapper": bootstrapper,
    "reinstall": reinstall,
    "uninstall": uninstall,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("state", type=pathlib.Path)
    parser.add_argument("command", choices=["setup", "teardown", *COMMANDS])
    for option in ("runner", "installer", "standin", "program"):
        parser.add_argument(f"--{option}", type=pathlib.Path)
    parser.add_argument("--port", type=int)
    parser.add_argument("--signer")
    options = parser.parse_args()
    state = options.state.resolve()
    # Wine links the prefix's Desktop and other user folders to the home folder: this one
    # is the test's, so that a desktop shortcut never lands in the real home.
    home = state / "home"
    os.environ["HOME"] = str(home)
    os.environ["XDG_CONFIG_HOME"] = str(home / ".config")
    if options.command == "setup":
        shutil.rmtree(home, ignore_errors=True)
        (home / "Desktop").mkdir(parents=True)
        wine_session.setup(state / "wine")
        return 0
    if options.command == "teardown":
        wine_session.teardown(state / "wine")
        return 0
    return COMMANDS[options.command](Session(state, options))


if __name__ == "__main__":
    sys.exit(main())
