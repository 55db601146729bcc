"""Signs the Windows artefacts with a throw-away certificate, as a configured build does, and
checks every signature with osslsigncode and, under Wine, with WinVerifyTrust.

    signing_session.py <state dir> signing --program P --installer I --installer-driver D
                       --notices N --sign-script S --attach-script A --runner R
                       --verify-trust V [--build-signs]
    signing_session.py <state dir> signing-ways --program P --sign-script S

`--program` and `--installer` are the build's own Valdenne.exe and installer, unsigned
unless `--build-signs`; `--installer-driver` is the build's generated installer script
(installer/make_installer.cmake with the build's values), run again here with SIGN_SCRIPT;
`--notices` the build's THIRD-PARTY-NOTICES.txt; `--sign-script` is
cmake/sign_authenticode.sh, `--attach-script` tools/lib/attach-signature.sh. The test
makes a root, a code-signing certificate (a PKCS#12 file with a random password) and a
timestamping authority under it, signs a copy of Valdenne.exe, builds a signed installer
(which signs its uninstaller) with a timestamp from a loopback RFC 3161 server, installs it silently under Wine in a
prefix of its own (<state dir>/wine) to get the uninstaller, and checks each file's
signature, and that a byte changed after signing fails both checks. It then uninstalls,
and builds the installer again with the signatures attached instead of made, as
tools/check-published does: the same bytes as the signed installer.
"""

import argparse
import http.server
import os
import pathlib
import re
import secrets
import shutil
import subprocess
import sys
import threading
import time

import pefile

import wine_session
from installer_session import Failures
from wine_session import exit_code, load_session, run_with_runner, win_path

SIGNER = "Valdenne Test Publisher"
RUNTIME_VERSION = wine_session.RUNTIME_VERSION
TRUST_E_BAD_DIGEST = 0x80096010
IMAGE_DIRECTORY_ENTRY_SECURITY = 4


def run(*command, cwd=None, env=None, timeout=120):
    """Runs a Linux command; returns (exit code, its output and errors together)."""
    result = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout,
                            check=False)
    return result.returncode, result.stdout.decode(errors="replace")


def make_certificates(work, password):
    """A root, a code-signing certificate for SIGNER in a PKCS#12 file, and a timestamping
    authority; all throw-away."""
    steps = [
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key",
         "-out", "root.pem", "-days", "2", "-subj", "/CN=Valdenne Test Root",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign"],
    ]
    for name, subject, usage in (("signer", SIGNER, "codeSigning"),
                                 ("tsa", "Valdenne Test Timestamps", "critical,timeStamping")):
        (work / f"{name}.ext").write_text("basicConstraints=CA:FALSE\n"
                                          "keyUsage=critical,digitalSignature\n"
                                          f"extendedKeyUsage={usage}\n")
        steps += [
            ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
             "-out", f"{name}.csr", "-subj", f"/CN={subject}"],
            ["openssl", "x509", "-req", "-in", f"{name}.csr", "-CA", "root.pem", "-CAkey",
             "root.key", "-CAcreateserial", "-days", "2", "-extfile", f"{name}.ext",
             "-out", f"{name}.pem"],
        ]
    steps.append(["openssl", "pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem",
                  "-certfile", "root.pem", "-out", "signer.p12", "-passout", "env:P12_PASSWORD"])
    env = dict(os.environ, P12_PASSWORD=password)
    for step in steps:
        code, out = run(*step, cwd=work, env=env)
        if code != 0:
            sys.exit(f"{' '.join(step)} failed:\n{out}")
    (work / "signer.key").unlink()
    (work / "tsa.cnf").write_text(f"""\
[ tsa ]
default_tsa = valdenne_test
[ valdenne_test ]
serial = {work}/tsa.serial
signer_cert = {work}/tsa.pem
certs = {work}/root.pem
signer_key = {work}/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256, sha384, sha512, sha1
ess_cert_id_alg = sha256
ess_cert_id_chain = no
""")
    (work / "tsa.serial").write_text("01\n")


class TimestampServer(http.server.ThreadingHTTPServer):
    """An RFC 3161 timestamping authority on loopback: `openssl ts -reply` answers each
    request."""

    def __init__(self, work):
        self.work = work
        self.requests = 0
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), TimestampHandler)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_port}/"


class TimestampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        work = self.server.work
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with self.server.lock:
            self.server.requests += 1
            (work / "ts.req").write_bytes(body)
            code, out = run("openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile",
                            "ts.req", "-out", "ts.resp", cwd=work)
            reply = (work / "ts.resp").read_bytes() if code == 0 else b""
        if code != 0:
            print("[signing_session] the timestamp server failed:", out)
            self.send_error(500)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def osslsigncode_verify(path, work):
    """(valid, osslsigncode's report) for the file's signature, chained to the test root."""
    code, out = run("osslsigncode", "verify", "-in", str(path), "-CAfile",
                    str(work / "root.pem"), "-TSA-CAfile", str(work / "root.pem"))
    return code == 0 and "Signature verification: ok" in out, out


def signature_size(path):
    pe = pefile.PE(str(path), fast_load=True)
    return pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_SECURITY].Size


def tampered_copy(path, work):
    """A copy with one byte of its first section changed: content the signature covers."""
    pe = pefile.PE(str(path), fast_load=True)
    section = pe.sections[0]
    offset = section.PointerToRawData + section.SizeOfRawData // 2
    pe.close()
    data = bytearray(path.read_bytes())
    data[offset] ^= 0x01
    copy = work / f"tampered-{path.name}"
    copy.write_bytes(bytes(data))
    return copy


def sign_env(work, password, **extra):
    env = {name: value for name, value in os.environ.items()
           if not name.startswith("VALDENNE_SIGN_")}
    env.update(VALDENNE_SIGN_PKCS12=str(work / "signer.p12"), VALDENNE_SIGN_PASSWORD=password)
    env.update(extra)
    return env


class WineInstall:
    """The signed installer installed silently in a Wine prefix of the test's own."""

    def __init__(self, state, runner):
        self.state = state / "wine"
        self.runner = runner
        self.session = None

    def __enter__(self):
        wine_session.setup(self.state)
        self.session = load_session(self.state)
        # A registered runtime: the installer has nothing to download.
        wine_session.reg(self.state, self.session, "add", wine_session.RUNTIME_CLIENT_KEY,
                         "/v", "pv", "/t", "REG_SZ", "/d", RUNTIME_VERSION)
        return self

    def __exit__(self, *error):
        wine_session.teardown(self.state)

    @property
    def install_dir(self):
        users = self.state / "prefix" / "drive_c" / "users"
        user = next(d for d in users.iterdir() if d.name != "Public")
        return user / "AppData" / "Local" / "Programs" / "Valdenne"

    def run(self, program, *args, name):
        facts, _, _ = run_with_runner(self.state, self.session, self.runner, 120,
                                      [win_path(program), *args], name)
        return exit_code(facts)

    def verify_trust(self, verifier, files):
        """{file name: (WinVerifyTrust's result, signer)}."""
        report = self.state / "verify-trust.report"
        report.unlink(missing_ok=True)
        wine_session.run_wine(self.state, self.session,
                              [str(verifier), win_path(report), *map(win_path, files)], 120,
                              "verify-trust")
        results = {}
        if report.exists():
            for line in report.read_text(encoding="utf-8").splitlines():
                path, result, signer = line.split("\t")
                results[path.rpartition("\\")[2]] = (int(result, 16), signer)
        return results


def signing(options):
    f = Failures()
    state = options.state
    work = state / "signing"
    shutil.rmtree(state, ignore_errors=True)
    work.mkdir(parents=True)
    home = state / "home"
    (home / "Desktop").mkdir(parents=True)
    os.environ["HOME"] = str(home)
    os.environ["XDG_CONFIG_HOME"] = str(home / ".config")

    # Without a configured certificate, the build's artefacts carry no signature.
    if not options.build_signs:
        for artefact in (options.program, options.installer):
            f.check(signature_size(artefact) == 0,
                    f"the unsigned build's {artefact.name} carries a signature")

    password = secrets.token_urlsafe(18)
    make_certificates(work, password)
    server = TimestampServer(work)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    outputs = []
    try:
        # The program, signed as the build signs it after linking.
        program = work / "Valdenne.exe"
        shutil.copyfile(options.program, program)
        code, out = run("sh", str(options.sign_script), str(program),
                        env=sign_env(work, password, VALDENNE_SIGN_TIMESTAMP_URL=server.url))
        outputs.append(out)
        f.check(code == 0, f"signing Valdenne.exe failed:\n{out}")

        # The installer, which signs its uninstaller and itself, with the signed program.
        installer = work / "Valdenne-signed-setup.exe"
        started = time.monotonic()
        code, out = run("cmake", f"-DPROGRAM={program}", f"-DOUTFILE={installer}",
                        f"-DPAYLOAD_DIR={work / 'payload'}",
                        f"-DSIGN_SCRIPT={options.sign_script}", "-P", str(options.installer_driver),
                        env=sign_env(work, password, VALDENNE_SIGN_TIMESTAMP_URL=server.url),
                        timeout=300)
        outputs.append(out)
        print(f"[signing_session] signed installer built in {time.monotonic() - started:.1f} s")
        f.check(code == 0, f"building the signed installer failed:\n{out}")
    finally:
        server.shutdown()
        server.server_close()
    f.check(server.requests == 3,
            f"{server.requests} timestamp requests, expected 3 (program, uninstaller, installer)")
    f.check(all(password not in out for out in outputs), "the password was shown")
    if f:
        return f.report()

    with WineInstall(state, options.runner) as wine:
        code = wine.run(installer, "/S", name="install")
        f.check(code == 0, f"the signed installer's exit code is {code}, expected 0")
        installed = wine.install_dir
        uninstaller = work / "Uninstall.exe"
        if (installed / "Uninstall.exe").exists():
            shutil.copyfile(installed / "Uninstall.exe", uninstaller)
        f.check(uninstaller.exists(), "the installer wrote no Uninstall.exe")
        f.check((installed / "Valdenne.exe").exists()
                and (installed / "Valdenne.exe").read_bytes() == program.read_bytes(),
                "the installed Valdenne.exe is not the signed program")
        if f:
            return f.report()

        artefacts = [program, installer, uninstaller]
        tampered = [tampered_copy(path, work) for path in artefacts]
        trust = wine.verify_trust(options.verify_trust, artefacts + tampered)
        print("[signing_session] WinVerifyTrust:",
              {name: (f"0x{result:08X}", signer) for name, (result, signer) in trust.items()})
        for path, bad in zip(artefacts, tampered):
            valid, out = osslsigncode_verify(path, work)
            if not f.check(valid, f"osslsigncode verify {path.name}:\n{out}"):
                continue
            f.check(re.search(r"Message digest algorithm\s*: SHA256", out),
                    f"{path.name}: the digest is not SHA-256")
            f.check(f"Subject: /CN={SIGNER}" in out, f"{path.name}: not signed by {SIGNER}")
            f.check("Timestamp Server Signature verification: ok" in out,
                    f"{path.name}: no valid timestamp:\n{out}")
            f.check(trust.get(path.name) == (0, SIGNER),
                    f"{path.name}: WinVerifyTrust gave {trust.get(path.name)}, expected (0, "
                    f"{SIGNER!r})")
            bad_valid, bad_out = osslsigncode_verify(bad, work)
            f.check(not bad_valid, f"osslsigncode accepts {bad.name}:\n{bad_out}")
            result, _ = trust.get(bad.name, (0, ""))
            f.check(result == TRUST_E_BAD_DIGEST, f"WinVerifyTrust of {bad.name} gave "
                                                  f"0x{result:08X}, expected TRUST_E_BAD_DIGEST")

        notices = installed / "THIRD-PARTY-NOTICES.txt"
        f.check(notices.exists() and notices.read_bytes() == options.notices.read_bytes(),
                "the installed THIRD-PARTY-NOTICES.txt is not the build's")
        wine.run(installed / "Uninstall.exe", "/S", name="uninstall")
        deadline = time.monotonic() + 60
        while installed.exists() and time.monotonic() < deadline:
            time.sleep(0.5)
        f.check(not notices.exists(), "the uninstaller left THIRD-PARTY-NOTICES.txt")

    # What tools/check-published does: the build with the signed files' signatures attached
    # where it signs gives the signed installer byte for byte.
    signatures = work / "signatures"
    signatures.mkdir()
    for role, path in (("program", program), ("uninstaller", uninstaller),
                       ("installer", installer)):
        run("osslsigncode", "extract-signature", "-in", str(path), "-out",
            str(signatures / f"{role}.sig"))
    rebuilt = work / "rebuilt"
    rebuilt.mkdir()
    attach = {"VALDENNE_SIGN_COMMAND": f"sh '{options.attach_script}' '{signatures}'"}
    shutil.copyfile(options.program, rebuilt / "Valdenne.exe")
    code, out = run("sh", str(options.sign_script), str(rebuilt / "Valdenne.exe"),
                    env=dict(os.environ, **attach))
    f.check(code == 0 and (rebuilt / "Valdenne.exe").read_bytes() == program.read_bytes(),
            f"Valdenne.exe with the signature attached is not the signed one: {out}")
    code, out = run("cmake", f"-DPROGRAM={rebuilt / 'Valdenne.exe'}",
                    f"-DOUTFILE={rebuilt / installer.name}", f"-DPAYLOAD_DIR={rebuilt / 'payload'}",
                    f"-DSIGN_SCRIPT={options.sign_script}", "-P", str(options.installer_driver),
                    env=dict(os.environ, **attach), timeout=300)
    f.check(code == 0 and (rebuilt / installer.name).read_bytes() == installer.read_bytes(),
            f"the installer built with the signatures attached is not the signed one: {out}")
    return f.report()


def signing_command_and_password(options):
    """The other ways of configuring: a signing command; and a PKCS#12 file without its
    password, or with a wrong one, which fails and leaves the file as it was."""
    f = Failures()
    work = options.state
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    password = secrets.token_urlsafe(18)
    make_certificates(work, password)
    program = work / "Valdenne.exe"

    shutil.copyfile(options.program, program)
    (work / "sign-with-command.sh").write_text(
        'set -e\nprintf "%s" "$P12_PASSWORD" | osslsigncode sign -h sha256 -pkcs12 '
        f'"{work}/signer.p12" -readpass - -in "$1" -out "$1.out"\nmv "$1.out" "$1"\n')
    env = {name: value for name, value in os.environ.items()
           if not name.startswith("VALDENNE_SIGN_")}
    code, out = run("sh", str(options.sign_script), str(program),
                    env=dict(env, P12_PASSWORD=password,
                             VALDENNE_SIGN_COMMAND=f"sh {work}/sign-with-command.sh"))
    valid, report = osslsigncode_verify(program, work)
    f.check(code == 0 and valid, f"signing with VALDENNE_SIGN_COMMAND: {out}\n{report}")

    shutil.copyfile(options.program, program)
    code, out = run("sh", str(options.sign_script), str(program),
                    env=dict(env, VALDENNE_SIGN_PKCS12=str(work / "signer.p12")))
    f.check(code != 0 and "VALDENNE_SIGN_PASSWORD is not set" in out,
            f"signing without a password: exit code {code}, {out!r}")
    f.check(signature_size(program) == 0, "a file was signed without the password")

    shutil.copyfile(options.program, program)
    code, out = run("sh", str(options.sign_script), str(program),
                    env=sign_env(work, password + "x"))
    f.check(code != 0 and password not in out, f"signing with a wrong password: exit code "
                                               f"{code}, {out!r}")
    f.check(program.read_bytes() == options.program.read_bytes(),
            "a failed signing changed the file")
    return f.report()


COMMANDS = {"signing": signing, "signing-ways": signing_command_and_password}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("state", type=pathlib.Path)
    parser.add_argument("command", choices=COMMANDS)
    for option in ("program", "installer", "installer-driver", "notices", "sign-script",
                   "attach-script", "runner", "verify-trust"):
        parser.add_argument(f"--{option}", type=pathlib.Path)
    parser.add_argument("--build-signs", action="store_true")
    options = parser.parse_args()
    options.state = options.state.resolve()
    return COMMANDS[options.command](options)


if __name__ == "__main__":
    sys.exit(main())
