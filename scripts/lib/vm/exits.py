"""scripts/vm's messages and exits: the run that cannot be made (125), the signals that stop
it, the lines it says, and the host tools it runs."""

import fcntl
import os
import re
import select
import signal
import subprocess

class Refused(Exception):
    """The run cannot be made (exit status 125); the argument is the line that says why."""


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
    """One line on stderr, prefixed; a stderr that cannot take it changes nothing else."""
    write_all(2, ("scripts/vm: " + line + "\n").encode(errors="surrogateescape"))


# The signals that end a program by default. Each one the caller did not ignore stops the
# run (the guest first), then ends this program by that same signal.
STOP_SIGNALS = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGUSR1, signal.SIGUSR2,
                signal.SIGALRM, signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF]
caught_signals = []


def on_stop_signal(signum, _frame):
    raise Stopped(signum)


def catch_stop_signals():
    for sig in STOP_SIGNALS:
        # Python takes SIGINT for itself unless it was ignored; a signal ignored by whoever
        # started this program stays ignored, as for any command.
        if signal.getsignal(sig) != signal.SIG_IGN:
            signal.signal(sig, on_stop_signal)
            caught_signals.append(sig)


class SignalsHeld:
    """Within it, the stop signals wait: the guest's clean-up is never cut short."""

    def __enter__(self):
        signal.pthread_sigmask(signal.SIG_BLOCK, caught_signals)

    def __exit__(self, *_):
        signal.pthread_sigmask(signal.SIG_UNBLOCK, caught_signals)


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


def run_tool(args, what, **kwargs):
    """Runs a host tool; its stdout goes to stderr unless captured. Refused when it fails."""
    kwargs.setdefault("stdout", 2)
    try:
        done = subprocess.run(args, env=helper_env(), stdin=subprocess.DEVNULL, **kwargs)
    except OSError as e:
        raise Refused(f"{what}: cannot run {args[0]}: {e.strerror}") from None
    if done.returncode != 0:
        raise Refused(what)
    return done
