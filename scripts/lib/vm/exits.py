"""scripts/vm's messages and exits: the run that cannot be made (125), the signals that stop
it, the lines it says, and the host tools it runs."""

import fcntl
import os
import re
import select
import signal
import subprocess
import sys

from tool_guard import kill_tree

class Refused(Exception):
    """The run cannot be made (exit status 125); the argument is the line that says why, and
    console the run's console log, which gets the line too when stderr cannot take it."""

    def __init__(self, line, console=None):
        super().__init__(line)
        self.console = console
        self.said = False

    def say(self):
        if self.said:
            return
        self.said = True
        if not say(str(self)) and self.console:
            try:
                with open(self.console, "ab") as log:
                    log.write(("\nscripts/vm: " + str(self) + "\n").encode(errors="surrogateescape"))
            except OSError:
                pass


class UsageError(Refused):
    """A command line that is wrong: the line, then the usage."""


class Stopped(BaseException):
    """A signal that ends this program arrived; the argument is its number."""


def write_all(fd, data):
    """Writes all of data to fd, waiting when fd is non-blocking and full; False on failure."""
    view = memoryview(data)
    while view:
        try:
            view = view[os.write(fd, view[:65536]):]
        except BlockingIOError:
            select.select([], [fd], [])
        except OSError:
            return False
    return True


def shown(text):
    """A name as a message shows it: control characters (a newline in a file name) escaped."""
    if not re.search(r"[\x00-\x1f\x7f]", text):
        return text
    return text.encode("unicode_escape", "backslashreplace").decode("ascii", "replace")


def say(line):
    """One line on stderr, prefixed; a stderr that cannot take it (a closed pipe's SIGPIPE
    included) changes nothing else. False when it could not be written."""
    try:
        return write_all(2, ("scripts/vm: " + line + "\n").encode(errors="surrogateescape"))
    except Stopped as e:
        if e.args[0] != signal.SIGPIPE:
            raise
        return False


# The signals that end a program by default (the real-time ones too). Each one the caller did
# not ignore stops the run (the guest first), then ends this program by that same signal.
# Python ignores SIGPIPE and SIGXFSZ for itself, so whether the caller did is not known: those
# two are always caught.
STOP_SIGNALS = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGILL, signal.SIGTRAP, signal.SIGABRT,
                signal.SIGBUS, signal.SIGFPE, signal.SIGUSR1, signal.SIGSEGV, signal.SIGUSR2, signal.SIGPIPE,
                signal.SIGALRM, signal.SIGTERM, signal.SIGSTKFLT, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGVTALRM,
                signal.SIGPROF, signal.SIGIO, signal.SIGPWR, signal.SIGSYS,
                *range(signal.SIGRTMIN, signal.SIGRTMAX + 1)]
ALWAYS_CAUGHT = (signal.SIGPIPE, signal.SIGXFSZ)
caught_signals = []


def on_stop_signal(signum, _frame):
    raise Stopped(signum)


def catch_stop_signals():
    for sig in STOP_SIGNALS:
        # Python takes SIGINT for itself unless it was ignored; a signal ignored by whoever
        # started this program stays ignored, as for any command.
        if sig in ALWAYS_CAUGHT or signal.getsignal(sig) != signal.SIG_IGN:
            signal.signal(sig, on_stop_signal)
            caught_signals.append(sig)


class SignalsHeld:
    """Within it, the stop signals wait: the guest's clean-up is never cut short."""

    def __enter__(self):
        self.before = signal.pthread_sigmask(signal.SIG_BLOCK, caught_signals)

    def __exit__(self, *_):
        signal.pthread_sigmask(signal.SIG_SETMASK, self.before)


def end_by_signal(signum):
    """Ends this program after signal signum: SIGINT and SIGPIPE by that signal itself, as the
    shell that started it expects (it stops its own loop on a SIGINT that killed a command, and
    says nothing of either); the others with the exit status 128 + signum."""
    if signum not in (signal.SIGINT, signal.SIGPIPE):
        os._exit(128 + signum)
    signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signum])
    os.kill(os.getpid(), signum)
    os._exit(128 + signum)


def descriptor_open(fd):
    try:
        fcntl.fcntl(fd, fcntl.F_GETFD)
        return True
    except OSError:
        return False


def helper_env():
    """The environment of the host tools this program runs: the C locale, so that none of
    them warns about an unknown LANG."""
    env = dict(os.environ)
    env["LC_ALL"] = "C"
    return env


def run_tool(args, what, guarded=False, **kwargs):
    """Runs a host tool; its stdout goes to stderr unless captured. Refused when it fails.
    A guarded tool (a build, a download) and every process it starts are killed when this
    program stops, and by the tool's guard (tool_guard.py) when this program is killed."""
    kwargs.setdefault("stdout", 2)
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    guard = ToolGuard() if guarded else None
    try:
        child = subprocess.Popen(args, env=helper_env(), **kwargs)
    except OSError as e:
        if guard:
            guard.close()
        raise Refused(f"{what}: cannot run {args[0]}: {e.strerror}") from None
    try:
        if guard:
            guard.watch(child.pid)
        stdout, _ = child.communicate()
    except BaseException:
        with SignalsHeld():
            kill_tree(child.pid)
            child.wait()
        raise
    finally:
        if guard:
            guard.close()
    if child.returncode != 0:
        raise Refused(what)
    return subprocess.CompletedProcess(args, child.returncode, stdout)


class ToolGuard:
    """tool_guard.py beside a tool, in a process group of its own, reading a pipe whose other
    end only this program holds."""

    def __init__(self):
        read_end, self.write_end = os.pipe()
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tool_guard.py")
        try:
            self.process = subprocess.Popen([sys.executable, "-I", "-B", script], stdin=read_end,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, process_group=0)
        finally:
            os.close(read_end)
        self.watched = False

    def watch(self, pid):
        os.write(self.write_end, b"%d\n" % pid)
        self.watched = True

    def close(self):
        with SignalsHeld():
            try:
                os.write(self.write_end, b"done\n" if self.watched else b"\n")
            except OSError:
                pass
            os.close(self.write_end)
            self.process.wait()
