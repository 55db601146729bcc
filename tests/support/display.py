#!/usr/bin/python3
"""The X display that the tests' windows open on: the caller's, or a virtual one (Xvfb).

As a module:
    ensure_display()                the rest of this program runs on a display: $DISPLAY
                                    when there is one, else a virtual one that ends with
                                    this process
    VirtualDisplay(screen).start()  an Xvfb of one's own; .display (":N"), .pid, .stop();
                                    detached=True for one that outlives this process (the
                                    Wine session's, stopped by its teardown through the pid)
As a program (what the C++ browser tests run under):
    display.py [--screen WxHxD] -- command [args...]
                                    runs the command on $DISPLAY, or on a virtual display
                                    when there is none, and exits with its code
"""

import argparse
import ctypes
import os
import signal
import subprocess
import sys

BROWSER_SCREEN = "1600x1000x24"
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # A virtual display must not outlive a test that was killed (a CTest timeout, say).
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class VirtualDisplay:
    def __init__(self, screen=BROWSER_SCREEN, log=None):
        self.screen = screen
        self.log = log
        self.display = None
        self.pid = None
        self._process = None

    def start(self, detached=False):
        read_fd, write_fd = os.pipe()
        log = open(self.log, "wb") if self.log else subprocess.DEVNULL
        try:
            # -displayfd: Xvfb picks a free display itself and names it once it listens,
            # so there is neither a race for a number nor a wait for the socket.
            self._process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen, "-nolisten",
                 "tcp"], pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=log, start_new_session=detached,
                preexec_fn=None if detached else _die_with_parent)
        finally:
            os.close(write_fd)
            if self.log:
                log.close()
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            self._process.wait()
            raise RuntimeError("Xvfb did not start" + ("; see " + self.log if self.log else ""))
        self.display = ":" + number
        self.pid = self._process.pid
        return self

    def stop(self):
        stop_pid(self.pid)
        if self._process is not None:
            self._process.wait()


def stop_pid(pid):
    """Ends a virtual display started (detached) by another process."""
    try:
        os.kill(pid, signal.SIGTERM)
    except (ProcessLookupError, TypeError):
        pass


_own_display = None


def ensure_display(screen=BROWSER_SCREEN):
    """$DISPLAY for this process and its children from here on; a virtual display when the
    caller has none. Returns the display's name."""
    global _own_display
    if os.environ.get("DISPLAY"):
        return os.environ["DISPLAY"]
    if _own_display is None:
        _own_display = VirtualDisplay(screen).start()
        os.environ["DISPLAY"] = _own_display.display
    return _own_display.display


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--screen", default=BROWSER_SCREEN)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no command given")
    ensure_display(options.screen)
    # The command's signals reach it, not this wrapper; its end is this one's.
    process = subprocess.Popen(command)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda received, _: process.send_signal(received))
    code = process.wait()
    if _own_display is not None:
        _own_display.stop()
    return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main())
