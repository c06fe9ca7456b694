"""scripts/vm's command line: the usage and help, the options of `run`, the time bound, and
the checks of a host PROGRAM."""

import os
import re

from exits import Refused, UsageError, shown, write_all

USAGE = ("usage: scripts/vm run [--user UID] [--node-mode MODE] [--area FILE] [--no-node] -- PROGRAM [ARG...]\n"
         "       scripts/vm test\n")
HELP = USAGE + """\
       scripts/vm --help

run: boots Debian's 32-bit ARM kernel under qemu-system-arm, loads fuse and cuse, starts
devcfg-node on /dev/qv_rpmb_ctl (mode 0600, owner root, unless --node-mode), runs PROGRAM
in /tmp as root (or as the user id UID) and powers off. PROGRAM with a / is a host file (an
ARM executable or a script) copied in, that file alone; without one it is a program of the
guest (devcfg, devcfg-node, area_probe, vm_slots, busybox applets). Standard input is empty.

PROGRAM's stdout and stderr come back to this command's stdout and stderr through two guest
channels, each in order, written to the very descriptors the caller gave. Between the two
there is no order: with 2>&1, a line PROGRAM wrote to stderr may come before or after a
line it wrote to stdout earlier.

  --user UID        run PROGRAM as this numeric user id (0 to 65535), group the same
  --node-mode MODE  the node's mode, octal (default 0600)
  --area FILE       the area the node serves, from FILE (2048 zero bytes when FILE is
                    missing), written back to FILE when PROGRAM has ended and changed it,
                    unless another program changed FILE meanwhile (then the run fails and
                    says so). FILE is judged, read and written back by the simulated
                    driver's own area store (devcfg-area, built in build/vm/host), with its
                    rules, locks (FILE.node, then FILE.lock) and lines; one run at a time
                    holds FILE.vm-lock
  --no-node         no daemon: /dev/qv_rpmb_ctl does not exist

Exit status: PROGRAM's; 125 when the guest could not boot or run PROGRAM, its output could
not be written, or the area could not go back (after a boot the console log is kept, with
the guest's area when it could not go back, and their paths printed; a refusal before the
boot has no console log); a closed stdout pipe ends the run as SIGPIPE ends a writer (141),
and SIGINT, SIGTERM, SIGHUP and every other signal that ends a program by default stop the
guest at once, remove the run's folder and exit 128 + the signal (130, 143, 129); SIGINT
and SIGPIPE end it by that signal itself, as a shell expects. A build or download under way
is killed with it. After SIGKILL, only the run's folder is left (removed by a later run after
ten minutes), and a half-done build or kit that the next run finishes.
DEVCFG_VM_TIMEOUT bounds the guest's run (whole seconds from 1, default 600);
DEVCFG_VM_BUILD is the ARM build (default build/arm-gcc); DEVCFG_VM_KEEP (any value) keeps
the run's folder of a run that ended well under build/vm/runs (a later run removes folders
left there a day).

test: runs the real-kernel tests (tests/vm) on the gcc and the clang ARM builds.
"""


class Options:
    def __init__(self):
        self.user = "-"
        self.node_mode = "0600"
        self.area = None
        self.node = True
        self.program = None
        self.args = []


def caller_folder():
    """The caller's current folder as the caller's shell names it (PWD), when that is it."""
    pwd = os.environ.get("PWD", "")
    try:
        if pwd.startswith("/") and os.path.samefile(pwd, "."):
            return pwd
        return os.getcwd()
    except OSError as e:
        raise Refused(f"cannot find the current folder: {e.strerror}") from None


def parse_run(args, caller):
    options = Options()
    i = 0
    while True:
        if i == len(args):
            raise UsageError("no PROGRAM given")
        word = args[i]
        value = args[i + 1] if i + 1 < len(args) else None
        if word == "--":
            i += 1
            break
        if word in ("-h", "--help"):
            write_all(1, HELP.encode())
            raise SystemExit(0)
        if word == "--user":
            if value is None or not re.fullmatch(r"[0-9]{1,5}", value) or int(value) > 65535:
                raise Refused("--user takes a numeric user id (0 to 65535)")
            options.user = value
        elif word == "--node-mode":
            if value is None or not re.fullmatch(r"0?[0-7]{3}", value):
                raise Refused("--node-mode takes an octal mode such as 0660")
            options.node_mode = value
        elif word == "--area":
            if not value:
                raise Refused("--area takes a file")
            options.area = value if value.startswith("/") else caller + "/" + value
        elif word == "--no-node":
            options.node = False
            i += 1
            continue
        elif word.startswith("-"):
            raise UsageError(f"unknown option {shown(word)}")
        else:
            raise UsageError(f"{shown(word)}: PROGRAM and its arguments come after --, as in: "
                             f"scripts/vm run [OPTION...] -- {shown(word)}")
        i += 2
    if i == len(args) or not args[i]:
        raise UsageError("no PROGRAM given")
    options.program, options.args = args[i], args[i + 1:]
    if "/" in options.program and not options.program.startswith("/"):
        options.program = caller + "/" + options.program
    return options


def time_bound():
    text = os.environ.get("DEVCFG_VM_TIMEOUT", "600")
    if not re.fullmatch(r"[1-9][0-9]{0,5}", text):
        raise Refused(f'DEVCFG_VM_TIMEOUT is "{shown(text)}": it must be a whole number of seconds from 1 to 999999')
    return int(text)


def check_host_program(path):
    """Refuses a host PROGRAM the guest could not run; returns its bytes."""
    name = shown(path)
    if os.path.isdir(path):
        raise Refused(f"{name} is a folder, not a program")
    if not os.path.lexists(path):
        raise Refused(f"{name}: no such file")
    if not os.path.isfile(path) or not os.access(path, os.R_OK):
        raise Refused(f"{name} is not a file that can be read")
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise Refused(f"{name} cannot be read: {e.strerror}") from None
    elf_arm = data[:4] == b"\x7fELF" and data[4] == 1 and int.from_bytes(data[18:20], "little") == 40
    if not data.startswith(b"#!") and not elf_arm:
        raise Refused(f"{name} is neither a 32-bit ARM executable nor a script")
    return data


def script_interpreter(data):
    """The interpreter a script's first line names, as the kernel reads it."""
    line = data[2:].split(b"\n", 1)[0].lstrip(b" \t")
    return re.split(rb"[ \t]", line, 1)[0].decode(errors="surrogateescape")
