"""tools/lib/packages.sh waits for another apt-get's package lock, for a bounded time, and
says so. Played with throw-away lock files held the way apt and dpkg hold theirs (fcntl),
so that no real package lock is touched."""

import pathlib
import subprocess
import sys
import tempfile
import time

PACKAGES_SH = pathlib.Path(__file__).resolve().parents[2] / "tools" / "lib" / "packages.sh"

HOLDER = """
import fcntl, pathlib, sys, time
lock = open(sys.argv[1], "w")
fcntl.lockf(lock, fcntl.LOCK_EX)
pathlib.Path(sys.argv[2]).touch()
time.sleep(float(sys.argv[3]))
"""


def hold(lock, seconds, folder):
    """A process that holds the lock for that long; returns once it holds it."""
    ready = folder / f"{lock.name}.ready"
    ready.unlink(missing_ok=True)
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(lock), str(ready), str(seconds)])
    while not ready.exists():
        time.sleep(0.05)
    return holder


def wait_for_locks(limit, *locks):
    started = time.monotonic()
    result = subprocess.run(
        ["bash", "-c", f'source "{PACKAGES_SH}"; valdenne_wait_for_package_locks "$@"', "bash",
         str(limit), *map(str, locks)], capture_output=True, text=True, timeout=60)
    return result, time.monotonic() - started


def main():
    failures = []
    with tempfile.TemporaryDirectory() as temp:
        folder = pathlib.Path(temp)
        free, held = folder / "lock-frontend", folder / "lists-lock"
        free.touch()
        held.touch()
        # (case, seconds held, limit, exit status, least and most time waited, says it waits)
        cases = [
            ("no holder", 0, 10, 0, 0, 2, False),
            ("released in time", 3, 20, 0, 2.5, 10, True),
            ("held past the limit", 30, 2, 1, 1.5, 10, True),
        ]
        for case, seconds, limit, status, least, most, says in cases:
            holder = hold(held, seconds, folder) if seconds else None
            result, waited = wait_for_locks(limit, free, folder / "missing", held)
            print(f"{case}: status {result.returncode} after {waited:.1f} s\n"
                  f"{result.stdout}{result.stderr}")
            if holder:
                holder.kill()
                holder.wait()
            if result.returncode != status:
                failures.append(f"{case}: status {result.returncode}, expected {status}")
            if not least <= waited <= most:
                failures.append(f"{case}: waited {waited:.1f} s, expected {least}-{most} s")
            if ("Waiting for process" in result.stdout) != says:
                failures.append(f"{case}: said {result.stdout!r}")
            if status and "still held by process" not in result.stderr:
                failures.append(f"{case}: no word of giving up: {result.stderr!r}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
