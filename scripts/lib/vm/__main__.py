"""scripts/vm: a real 32-bit ARM kernel under qemu-system-arm.

Debian's armhf kernel boots with an initramfs that holds the ARM build (the library, devcfg,
devcfg-node, the test programs), its armhf runtime and busybox, and serves /dev/qv_rpmb_ctl
through CUSE (devcfg-node). The command line, exit statuses and messages are in HELP
(command_line.py) and in docs/testing.md. This file holds the two commands, run and test; the
modules beside it, one job each:

  exits.py         the run that cannot be made (125), the signals that stop it, its messages,
                   the host tools it runs
  command_line.py  the usage and help, the options of run, the checks of a host PROGRAM
  kit.py           the host files a run takes: the guest's kit and the ARM build
  guest_tree.py    the guest's tree, written as a cpio archive with fixed modes and owners
                   whatever the caller's umask
  area.py          the host's --area FILE, through the simulated driver's own area store
                   (devcfg-area, built for the host from sim/): its folder, held from before
                   the boot, one run at a time on it, its write-back
  boot.py          the boot and its supervision (qemu in a process group of its own that dies
                   with this program, PROGRAM's output copied to the caller's own descriptors,
                   the time bound), the guest's report and the area's way back

The starter scripts/vm runs this folder with `python3 -I -B`: the folder itself is then the
first place imports look (and the only one outside the standard library), and no bytecode is
written into the tree (a __pycache__ made by root under umask 000 would let any user change
what root's next run executes). Only Python's standard library is used (Debian's python3).
"""

import os
import subprocess
import sys
import traceback

from area import Area
from boot import RunFolder, boot, guest_report, put_area_back
from command_line import HELP, USAGE, caller_folder, check_host_program, parse_run, time_bound
from exits import (Refused, SignalsHeld, Stopped, UsageError, catch_stop_signals, descriptor_open, end_by_signal, say,
                   shown, write_all)
from guest_tree import guest_tree
from kit import check_kit, ensure_area_tool, ensure_arm_build, ensure_kit, ensure_packages

# This folder is scripts/lib/vm.
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def cmd_run(args):
    if not descriptor_open(2):
        # Nowhere to say anything, and PROGRAM's stderr would be lost: refused before the boot.
        raise SystemExit(125)
    if not descriptor_open(1):
        raise Refused("stdout is closed: PROGRAM's output would have nowhere to go")
    caller = caller_folder()
    options = parse_run(args, caller)
    os.chdir(TOP)
    program_data = check_host_program(options.program) if "/" in options.program else None
    timeout = time_bound()
    # DEVCFG_VM_PREPARED (set by `test` for its runs): the kit and the builds are ready already.
    prepared = os.environ.get("DEVCFG_VM_PREPARED")
    build = os.environ.get("DEVCFG_VM_BUILD", "build/arm-gcc")
    if not prepared:
        ensure_kit()
    area = None
    if options.area is not None:
        if not prepared:
            ensure_area_tool()
        area = Area(options.area)
        area.check()
    if not prepared:
        ensure_arm_build(build, "arm-linux-gnueabihf-gcc")
    check_kit()
    # Read again: the build may have taken long.
    area_bytes = area.read() if area else None
    tree = guest_tree(options, build, program_data, area_bytes)
    run = None
    try:
        run = RunFolder()
        qemu_status, timed_out = boot(run, tree, timeout)
        status, lines = guest_report(run, qemu_status, timed_out, timeout, area)
        if area is not None:
            with SignalsHeld():
                try:
                    put_area_back(run, area, status, lines)
                except Refused as e:
                    # Said now: a signal held meanwhile ends this program as the block ends.
                    e.say()
                    raise
                except Exception:
                    run.keep = {"console.log", "area"}
                    raise
        return status
    finally:
        with SignalsHeld():
            if run is not None:
                run.finish()


def cmd_test(args):
    if args:
        raise UsageError("test takes no arguments")
    os.chdir(TOP)
    ensure_kit()
    ensure_packages("clang")
    ensure_area_tool()
    failed = []
    for build in ("arm-gcc", "arm-clang"):
        ensure_arm_build("build/" + build, "arm-linux-gnueabihf-" + build[len("arm-"):])
        write_all(1, f"==== real-kernel tests on build/{build}\n".encode())
        env = dict(os.environ, DEVCFG_VM_BUILD="build/" + build, DEVCFG_VM_PREPARED="1")
        child = subprocess.Popen(["bash", "tests/vm/vm_test.sh"], env=env)
        try:
            if child.wait() != 0:
                failed.append("build/" + build)
        except Stopped:
            child.terminate()
            raise
    if failed:
        write_all(1, f"real-kernel tests failed on {' '.join(failed)}\n".encode())
        return 1
    return 0


def main(argv):
    # Every folder and file this program makes has the modes it sets, whatever the caller's
    # umask (the builds it runs, too).
    os.umask(0o022)
    catch_stop_signals()
    if not descriptor_open(0):
        # No file this program opens may become its standard input.
        os.open("/dev/null", os.O_RDONLY)
    commands = {"run": cmd_run, "test": cmd_test}
    try:
        if argv[:1] in (["--help"], ["-h"]):
            write_all(1, HELP.encode())
            return 0
        if not argv or argv[0] not in commands:
            raise UsageError(f"unknown command {shown(argv[0])}" if argv else "no command given")
        return commands[argv[0]](argv[1:])
    except UsageError as e:
        say(str(e))
        write_all(2, USAGE.encode())
        return 125
    except Refused as e:
        e.say()
        return 125
    except Stopped as e:
        end_by_signal(e.args[0])
    except Exception:
        # A fault of this program is the run's failure, never PROGRAM's status.
        write_all(2, traceback.format_exc().encode(errors="replace"))
        say("failed (the trace above says where)")
        return 125


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
