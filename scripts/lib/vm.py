"""scripts/vm: a real 32-bit ARM kernel under qemu-system-arm.

Debian's armhf kernel boots with an initramfs that holds the ARM build (the library, devcfg,
devcfg-node, the test programs), its armhf runtime and busybox, and serves /dev/qv_rpmb_ctl
through CUSE (devcfg-node). The command line, exit statuses and messages are in HELP below and
in docs/testing.md. The parts, in order: the command line; the host files a run takes (the
kit, the ARM build, the area); the guest's tree, written as a cpio archive with fixed modes
and owners whatever the caller's umask; the boot and its supervision (qemu in a process group
of its own that dies with this program, PROGRAM's output copied to the caller's own
descriptors, the time bound, the signals); the write-back of the area.

Only Python's standard library is used (Debian's python3).
"""

import ctypes
import errno
import fcntl
import gzip
import os
import re
import select
import shlex
import signal
import stat
import subprocess
import sys
import tempfile
import time
import traceback

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KIT = "build/vm/kit"
RUNS = "build/vm/runs"
GUEST_AREA = "var/devcfg/area.bin"
AREA_SIZE = 2048
# The files the kit takes from the kernel package, below its lib/modules/VERSION/kernel: the
# transport of the machine's virtio devices, the console ports that carry PROGRAM's output,
# and CUSE. Loaded in this order.
KERNEL_MODULES = ["drivers/virtio/virtio_mmio.ko", "drivers/char/virtio_console.ko", "fs/fuse/fuse.ko",
                  "fs/fuse/cuse.ko"]
# The ARM build's programs the guest gets, each that exists (devcfg-node only where libfuse3
# was found).
GUEST_PROGRAMS = ["tools/devcfg/devcfg", "sim/cuse/devcfg-node", "tests/sim/area_probe", "tests/vm/vm_exec",
                  "tests/vm/vm_slots", "tests/vm/vm_area"]
# Where the armhf loader looks for libraries after a file's own run path.
ARM_LIB_DIRS = ["/lib/arm-linux-gnueabihf", "/usr/lib/arm-linux-gnueabihf"]
# The longest a run waits for the lock that the area's other users (the simulated driver)
# take, as they wait for it.
STORE_LOCK_WAIT = 10

USAGE = ("usage: scripts/vm run [--user UID] [--node-mode MODE] [--area FILE] [--no-node] -- PROGRAM [ARG...]\n"
         "       scripts/vm test\n")
HELP = USAGE + """\
       scripts/vm --help

run: boots Debian's 32-bit ARM kernel under qemu-system-arm, loads fuse and cuse, starts
devcfg-node on /dev/qv_rpmb_ctl (mode 0600, owner root, unless --node-mode), runs PROGRAM
in /tmp as root (or as the user id UID) and powers off. PROGRAM with a / is a host file (an
ARM executable or a script) copied in; without one it is a program of the guest (devcfg,
devcfg-node, area_probe, vm_slots, busybox applets). Standard input is empty.

PROGRAM's stdout and stderr come back to this command's stdout and stderr through two guest
channels, each in order, written to the very descriptors the caller gave. Between the two
there is no order: with 2>&1, a line PROGRAM wrote to stderr may come before or after a
line it wrote to stdout earlier.

  --user UID        run PROGRAM as this numeric user id (0 to 65535), group the same
  --node-mode MODE  the node's mode, octal (default 0600)
  --area FILE       the area the node serves, from FILE (2048 zero bytes when FILE is
                    missing), written back to FILE when PROGRAM has ended, unless another
                    program changed FILE meanwhile (then the run fails and says so); one
                    run at a time holds FILE.vm-lock
  --no-node         no daemon: /dev/qv_rpmb_ctl does not exist

Exit status: PROGRAM's; 125 when the guest could not boot or run PROGRAM, its output could
not be written, or the area could not go back (the console log is kept and its path
printed); a closed stdout pipe ends the run as SIGPIPE ends a writer (141), and SIGINT,
SIGTERM, SIGHUP (and the other signals that end a program) stop the guest at once, remove
the run's folder and exit 128 + the signal (130, 143, 129); SIGINT ends it by SIGINT itself,
as a shell expects of a command that Ctrl-C stopped.
DEVCFG_VM_TIMEOUT bounds the guest's run (whole seconds from 1, default 600);
DEVCFG_VM_BUILD is the ARM build (default build/arm-gcc).

test: runs the real-kernel tests (tests/vm) on the gcc and the clang ARM builds.
"""

libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


# ---- messages and exits -------------------------------------------------------------------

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


# ---- the command line ---------------------------------------------------------------------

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


# ---- the host files of a run: the kit and the ARM build -----------------------------------

def ensure_packages(*sets):
    run_tool(["bash", "-c", 'source scripts/lib/lib.sh && ensure_packages "$@"', "bash", *sets],
             "could not install the packages of " + " ".join(sets))


class FileLock:
    """An exclusive flock on a file of build/vm, held within the block."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        self.fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o600)
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def __exit__(self, *_):
        os.close(self.fd)


def kit_key(layout):
    """What the kit is made of: this program's layout, then the packages' candidates; and the
    kernel image package's name."""
    shown_fields = run_tool(["apt-cache", "show", "--no-all-versions", "linux-image-armmp:armhf",
                             "busybox-static:armhf"], "apt-cache cannot show the kit's packages",
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    fields = "".join(m.group(2) + " " for m in re.finditer(r"^(Package|Version|Depends): (.*)$", shown_fields, re.M))
    image = re.match(r"linux-image-armmp [^ ]* (linux-image-[^ ]*) \(= [^)]*\)", fields)
    if not image:
        raise Refused("apt knows no linux-image-armmp:armhf (is the armhf architecture added and apt-get update run?)")
    return layout + "\n" + fields, image.group(1)


def ensure_kit():
    """build/vm/kit holds vmlinuz, modules/*.ko and busybox from the packages Debian has now;
    its file key names them. Redone when the key differs (other versions after an apt-get
    update, another module list); while no package list is newer than the key, apt is not
    asked (which takes seconds)."""
    ensure_packages("host", "arm", "vm")
    key_path = KIT + "/key"
    layout = "kit 2: " + " ".join(KERNEL_MODULES)
    if os.path.isfile(key_path):
        with open(key_path) as f:
            same_layout = f.readline().rstrip("\n") == layout
        key_time = os.stat(key_path).st_mtime
        lists = "/var/lib/apt/lists"
        newer = [n for n in os.listdir(lists) if "Packages" in n and os.stat(f"{lists}/{n}").st_mtime > key_time]
        if same_layout and not newer:
            return
    key, image = kit_key(layout)
    with FileLock("build/vm/kit.lock"):
        if os.path.isfile(key_path) and open(key_path).read().rstrip("\n") == key:
            os.utime(key_path)
            return
        say(f"downloading the guest kit ({image}:armhf, busybox-static:armhf) into {KIT}")
        make_kit(image, key)


def make_kit(image, key):
    new = KIT + ".new"
    run_tool(["rm", "-rf", KIT, new], "cannot remove the old kit")
    for sub in ("debs", "unpacked", "modules"):
        os.makedirs(f"{new}/{sub}")
    run_tool(["apt-get", "download", "-q", "-o", "APT::Sandbox::User=root", image + ":armhf", "busybox-static:armhf"],
             f"could not download {image}:armhf and busybox-static:armhf", cwd=new + "/debs")
    debs = os.listdir(new + "/debs")
    kernel_deb = [d for d in debs if d.startswith(image + "_")][0]
    busybox_deb = [d for d in debs if d.startswith("busybox-static_")][0]
    wanted = ["./boot/vmlinuz-*"] + [f"./lib/modules/*/kernel/{m}" for m in KERNEL_MODULES]
    unpack = f"{new}/unpacked"
    run_tool(["sh", "-c", 'f=$1 d=$2; shift 2; dpkg-deb --fsys-tarfile "$f" | tar -x -C "$d" --wildcards "$@"', "sh",
              f"{new}/debs/{kernel_deb}", unpack, *wanted], "cannot unpack " + kernel_deb)
    run_tool(["sh", "-c", 'dpkg-deb --fsys-tarfile "$1" | tar -x -C "$2" ./bin/busybox', "sh",
              f"{new}/debs/{busybox_deb}", unpack], "cannot unpack " + busybox_deb)
    boot = [n for n in os.listdir(unpack + "/boot") if n.startswith("vmlinuz-")][0]
    os.rename(f"{unpack}/boot/{boot}", new + "/vmlinuz")
    os.rename(unpack + "/bin/busybox", new + "/busybox")
    with open(new + "/applets", "wb") as applets:
        run_tool(["qemu-arm", new + "/busybox", "--list"], "busybox cannot list its applets", stdout=applets)
    version = os.listdir(unpack + "/lib/modules")[0]
    for module in KERNEL_MODULES:
        os.rename(f"{unpack}/lib/modules/{version}/kernel/{module}", f"{new}/modules/{os.path.basename(module)}")
    run_tool(["rm", "-rf", new + "/debs", unpack], "cannot clean up the kit")
    with open(new + "/key", "w") as f:
        f.write(key + "\n")
    os.rename(new, KIT)


def ensure_arm_build(build, toolchain):
    """Configures the ARM build with the toolchain file when it has not been configured yet,
    and builds it; one run at a time builds (runs may be started together)."""
    log = "build/vm/build-" + build.replace("/", "_") + ".log"
    with FileLock("build/vm/build.lock"):
        with open(log, "wb") as out:
            steps = []
            if not os.path.isfile(build + "/CMakeCache.txt"):
                say(f"configuring and building the ARM build {build} (log: {log})")
                steps.append((["cmake", "-S", ".", "-B", build, f"-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/{toolchain}.cmake"],
                              "could not configure " + build))
            steps.append((["cmake", "--build", build, "-j", str(os.cpu_count() or 1)], "could not build " + build))
            for args, what in steps:
                try:
                    run_tool(args, what, stdout=out, stderr=subprocess.STDOUT)
                except Refused:
                    with open(log, errors="replace") as f:
                        write_all(2, "".join(f.readlines()[-20:]).encode())
                    raise


# ---- the guest's tree ---------------------------------------------------------------------

class Tree:
    """The guest's files: path (without the leading /) to (mode, bytes, device). Written as a
    newc cpio archive owned by root with exactly these modes, whatever the caller's umask."""

    def __init__(self):
        self.entries = {".": (stat.S_IFDIR | 0o755, b"", 0)}

    def folder(self, path, mode=0o755):
        if not path:
            return
        parent = os.path.dirname(path)
        if parent and parent not in self.entries:
            self.folder(parent)
        self.entries[path] = (stat.S_IFDIR | mode, b"", 0)

    def file(self, path, data, mode=0o644):
        self.folder(os.path.dirname(path))
        self.entries[path] = (stat.S_IFREG | mode, data, 0)

    def host_file(self, path, host_path, mode=0o644):
        with open(host_path, "rb") as f:
            self.file(path, f.read(), mode)

    def symlink(self, path, target):
        self.entries[path] = (stat.S_IFLNK | 0o777, target.encode(), 0)

    def device(self, path, mode, major, minor):
        self.entries[path] = (stat.S_IFCHR | mode, b"", os.makedev(major, minor))

    def has(self, path):
        return path.lstrip("/") in self.entries

    def cpio(self):
        out = bytearray()
        now = int(time.time())

        def put(name, mode, data, rdev, ino):
            encoded = name.encode(errors="surrogateescape") + b"\0"
            fields = [ino, mode, 0, 0, 2 if stat.S_ISDIR(mode) else 1, now, len(data), 0, 0,
                      os.major(rdev), os.minor(rdev), len(encoded), 0]
            out.extend(b"070701" + b"".join(b"%08X" % v for v in fields) + encoded)
            out.extend(b"\0" * (-len(out) % 4))
            out.extend(data)
            out.extend(b"\0" * (-len(out) % 4))

        for ino, name in enumerate(sorted(self.entries), 1):
            put(name, *self.entries[name], ino)
        put("TRAILER!!!", 0, b"", 0, 0)
        return bytes(out)


def needed_libraries(files):
    """Every library (soname -> host file) the files need, and those that these need, found as
    the armhf loader finds them: the file's run path, then the multiarch folders. A name found
    already keeps its first file."""
    libs = {}
    queue = list(files)
    while queue:
        path = queue.pop(0)
        dynamic = run_tool(["readelf", "-dW", path], "readelf cannot read " + path, stdout=subprocess.PIPE,
                           text=True).stdout
        runpath = []
        for m in re.finditer(r"\(R(?:UN)?PATH\).*\[(.*)\]", dynamic):
            runpath += m.group(1).replace("$ORIGIN", os.path.dirname(path)).split(":")
        for name in re.findall(r"\(NEEDED\).*\[(.*)\]", dynamic):
            if name in libs:
                continue
            found = [d + "/" + name for d in runpath + ARM_LIB_DIRS if os.path.isfile(d + "/" + name)]
            if not found:
                raise Refused(f"{path} needs {name}, which is in none of: {' '.join(runpath + ARM_LIB_DIRS)}")
            libs[name] = found[0]
            queue.append(found[0])
    return libs


def interpreter_of(path):
    headers = run_tool(["readelf", "-lW", path], "readelf cannot read " + path, stdout=subprocess.PIPE,
                       text=True).stdout
    return re.search(r"Requesting program interpreter: (.*)\]", headers).group(1)


def system_tree():
    """The guest's system: its folders, busybox and its applets, the modules, /init, the
    names of its users, the guest helpers and the tests that run in the guest."""
    tree = Tree()
    for path in ("bin", "etc", "lib/modules", "opt/devcfg/bin", "opt/devcfg/lib", "opt/devcfg/tests",
                 "opt/devcfg/doubles", "run", "var/devcfg", "proc", "sys", "dev"):
        tree.folder(path)
    tree.folder("tmp", 0o1777)
    tree.device("dev/console", 0o600, 5, 1)
    tree.host_file("bin/busybox", KIT + "/busybox", 0o755)
    with open(KIT + "/applets") as f:
        for name in f.read().split():
            if name != "busybox":
                tree.symlink("bin/" + name, "busybox")
    for module in KERNEL_MODULES:
        name = os.path.basename(module)
        tree.host_file("lib/modules/" + name, f"{KIT}/modules/{name}")
    tree.host_file("init", "scripts/lib/vm-init", 0o755)
    # Names for the ids a board has from the start (devcfg-node takes --owner and --group by name).
    tree.file("etc/passwd", b"root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/false\n")
    tree.file("etc/group", b"root:x:0:\nnogroup:x:65534:\n")
    tree.host_file("opt/devcfg/vm-guest.sh", "scripts/lib/vm-guest.sh")
    # The guest's tests: those of tests/vm and devcfg-node's test on a real kernel, and their
    # checks beside them (as node_kernel_test.sh finds them).
    tests = [f"tests/vm/{n}" for n in sorted(os.listdir("tests/vm")) if n.endswith(".sh")]
    for path in tests + ["tests/sim/node_kernel_test.sh"]:
        if os.path.isfile(path):
            tree.host_file("opt/devcfg/tests/" + os.path.basename(path), path)
    tree.host_file("opt/devcfg/doubles/checks.sh", "tests/doubles/checks.sh")
    return tree


def add_program(tree, options, data):
    """A host PROGRAM, as /run/program/NAME; a script's interpreter must be in the guest.
    Returns the ELF files it adds (whose libraries the guest needs)."""
    guest_program = "run/program/" + os.path.basename(options.program)
    tree.file(guest_program, data, 0o755)
    name = shown(options.program)
    elf_files = [options.program]
    if data.startswith(b"#!"):
        elf_files = []
        interpreter = script_interpreter(data)
        if "\r" in interpreter:
            raise Refused(f'{name}: its first line ends in a carriage return (CRLF line ends), so the kernel '
                          f'would look for the interpreter "{shown(interpreter)}"; convert it to LF line ends')
        if not interpreter or not tree.has(interpreter):
            raise Refused(f'{name}: its interpreter "{shown(interpreter)}" is not in the guest '
                          f'(the guest has busybox: /bin/sh and its applets in /bin)')
    options.program = "/" + guest_program
    return elf_files


def add_build(tree, build, elf_files):
    """The ARM build's programs and library, and every library that they and elf_files need,
    with the armhf loader."""
    if not os.path.isfile(build + "/tests/vm/vm_exec"):
        raise Refused(f"{build} has no tests/vm/vm_exec (is it a build of this tree with the tests?)")
    programs = [build + "/" + p for p in GUEST_PROGRAMS if os.path.isfile(build + "/" + p)]
    for path in programs:
        tree.host_file("opt/devcfg/bin/" + os.path.basename(path), path, 0o755)
    libs = needed_libraries(programs + [build + "/libcfgdevparam.so"] + elf_files)
    libs["libcfgdevparam.so"] = build + "/libcfgdevparam.so"
    for name, path in libs.items():
        tree.host_file("opt/devcfg/lib/" + name, path, 0o755)
    interpreter = interpreter_of(build + "/tests/vm/vm_exec")
    tree.host_file(interpreter.lstrip("/"), interpreter, 0o755)


def add_run(tree, options, area_bytes):
    """The run's area, options (read by /init) and command."""
    if area_bytes is not None:
        # Root's alone, as a new area is on the host: the node is the way in for anyone else.
        tree.file(GUEST_AREA, area_bytes, 0o600)
    tree.file("run/options", (f"user={options.user}\nnode={'yes' if options.node else 'no'}\n"
                              f"node_mode={options.node_mode}\narea={'yes' if area_bytes is not None else 'no'}\n").encode())
    words = [options.program] + options.args
    tree.file("run/command", ("set -- " + " ".join(shlex.quote(w) for w in words) + "\n").encode(errors="surrogateescape"))


def guest_tree(options, build, program_data, area_bytes):
    """The initramfs: the guest's system, PROGRAM, the ARM build, the run's area and command."""
    tree = system_tree()
    elf_files = add_program(tree, options, program_data) if program_data is not None else []
    add_build(tree, build, elf_files)
    add_run(tree, options, area_bytes)
    return tree


# ---- the area: its checks, its locks, its write-back --------------------------------------

class Area:
    """The host's --area FILE. One run at a time holds FILE.vm-lock; the bytes are taken, and
    put back, under FILE.lock, the lock that the simulated driver's requests take, and they
    go back only when FILE still holds what the run started from."""

    def __init__(self, path):
        self.path = path
        self.folder = os.path.dirname(path)
        self.run_lock = None
        self.started_from = None

    def check(self):
        path, name = self.path, shown(self.path)
        try:
            st = os.lstat(path)
        except FileNotFoundError:
            st = None
        if st is not None and not stat.S_ISREG(st.st_mode):
            raise Refused(f"--area {name} is not a regular file")
        if st is not None and st.st_size > 65536:
            raise Refused(f"--area {name} is larger than 64 KiB (an area is 2048 bytes)")
        if not os.path.isdir(self.folder):
            raise Refused(f"--area {name}: the folder {shown(self.folder)} does not exist")
        if not os.access(self.folder, os.W_OK):
            raise Refused(f"--area {name}: the folder {shown(self.folder)} cannot be written (the area goes back "
                          "there at the end)")
        if st is not None and not os.access(path, os.R_OK):
            raise Refused(f"--area {name} cannot be read")
        if st is not None and st.st_nlink > 1:
            raise Refused(f"--area {name} has {st.st_nlink} names (hard links): the write-back replaces the file "
                          "and would part them; give the run a file of its own")
        self.hold_run_lock()

    def hold_run_lock(self):
        """One run at a time on an area: FILE.vm-lock beside it, held until the run ends."""
        lock, name = self.path + ".vm-lock", shown(self.path)
        try:
            fd = os.open(lock, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC,
                         0o600)
        except OSError as e:
            detail = "it is not a regular file" if e.errno == errno.ELOOP else e.strerror
            raise Refused(f"--area {name}: cannot open {shown(lock)}: {detail}") from None
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise Refused(f"--area {name}: {shown(lock)} is not a regular file")
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise Refused(f"--area {name} is in use by another run of scripts/vm (it holds {shown(lock)})") from None
        self.run_lock = fd

    def read(self):
        """The area's bytes for the guest (2048 zero bytes for a missing file)."""
        with self.store_lock(before_boot=True):
            self.started_from = self.current()
        return self.started_from if self.started_from is not None else bytes(AREA_SIZE)

    def current(self):
        try:
            fd = os.open(self.path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
        except FileNotFoundError:
            return None
        try:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                raise Refused(f"--area {shown(self.path)} is not a regular file")
            return os.read(fd, 65537)
        finally:
            os.close(fd)

    def store_lock(self, before_boot):
        return StoreLock(self.path, before_boot)

    def write_back(self, new):
        """Puts the guest's area in FILE; returns why it could not, or None."""
        with self.store_lock(before_boot=False) as problem:
            if problem:
                return problem
            now = self.current()
            if now != self.started_from:
                what = "removed" if now is None else "created" if self.started_from is None else "changed"
                return f"it was {what} by another program during the run (its change is kept)"
            return replace_file(self.path, new)


class StoreLock:
    """FILE.lock, as the simulated driver's area store opens, creates and locks it: read-only,
    never through a symbolic link, a new one with the area's read bits and owner; the wait is
    bounded as the store's is. Before the boot a failure refuses the run; after it, the block
    gets the line that says why (and nothing is written back)."""

    def __init__(self, area, before_boot):
        self.area, self.path, self.before_boot = area, area + ".lock", before_boot
        self.fd = None

    def __enter__(self):
        problem = self.take()
        if problem and self.before_boot:
            raise Refused(f"--area {shown(self.area)}: {problem}")
        return problem

    def __exit__(self, *_):
        if self.fd is not None:
            os.close(self.fd)

    def take(self):
        try:
            area_st = os.lstat(self.area)
        except FileNotFoundError:
            area_st = None
        mode = 0o600 | (area_st.st_mode & 0o044 if area_st else 0)
        flags = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
        try:
            try:
                self.fd = os.open(self.path, flags)
            except FileNotFoundError:
                self.fd = os.open(self.path, flags | os.O_CREAT | os.O_EXCL, mode)
                if area_st and os.geteuid() == 0:
                    os.fchown(self.fd, area_st.st_uid, area_st.st_gid)
                os.fchmod(self.fd, mode)
        except OSError as e:
            return f"cannot open the lock file {shown(self.path)}: {e.strerror}"
        if not stat.S_ISREG(os.fstat(self.fd).st_mode):
            return f"the lock file {shown(self.path)} is not a regular file"
        deadline = time.monotonic() + STORE_LOCK_WAIT
        while True:
            try:
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return None
            except BlockingIOError:
                if time.monotonic() > deadline:
                    return f"{shown(self.path)} is held by another process for more than {STORE_LOCK_WAIT} s"
                time.sleep(0.02)


def replace_file(path, data):
    """Replaces path with data through a new file in its folder (synced, renamed, the folder
    synced), with the old file's owner and mode (0600 for a new one). Returns why it failed."""
    folder = os.path.dirname(path)
    try:
        fd, new = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(path) + ".")
    except OSError as e:
        return f"cannot make a new file beside it: {e.strerror}"
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            try:
                old = os.lstat(path)
                os.fchown(f.fileno(), old.st_uid, old.st_gid)
                os.fchmod(f.fileno(), stat.S_IMODE(old.st_mode))
            except FileNotFoundError:
                os.fchmod(f.fileno(), 0o600)
            os.fsync(f.fileno())
        os.rename(new, path)
    except OSError as e:
        os.unlink(new)
        return e.strerror
    dir_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(dir_fd)
    finally:
        os.close(dir_fd)
    return None


# ---- the run's folder, the boot and its supervision ---------------------------------------

class RunFolder:
    """build/vm/runs/run.XXXXXX (0700): the initramfs, the guest's ports and logs. It goes at
    the end, unless the run failed after the boot (then only its console log, and the guest's
    area when it could not go back, stay) or DEVCFG_VM_KEEP is set."""

    def __init__(self):
        os.makedirs(RUNS, exist_ok=True)
        self.path = tempfile.mkdtemp(prefix="run.", dir=os.path.abspath(RUNS))
        self.keep = None  # the names kept, when the run failed after the boot

    def __getitem__(self, name):
        return self.path + "/" + name

    def finish(self):
        if os.environ.get("DEVCFG_VM_KEEP") and self.keep is None:
            return
        for name in os.listdir(self.path):
            if self.keep is None or name not in self.keep:
                os.unlink(self[name])
        if self.keep is None:
            os.rmdir(self.path)


def qemu_child():
    """In qemu's process before it starts: a process group of its own (a signal to the
    caller's group reaches this program, which stops the guest), and SIGKILL when this program
    ends, however it ends."""
    os.setpgid(0, 0)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != qemu_child.parent:
        os._exit(125)


def start_qemu(run):
    ports = []
    for name, sink in (("out", "out.fifo"), ("err", "err.fifo"), ("area", "area"), ("status", "status")):
        ports += ["-chardev", f"file,id={name},path={run[sink]},append=on",
                  "-device", f"virtserialport,chardev={name},name={name}"]
    args = ["qemu-system-arm", "-M", "virt", "-cpu", "cortex-a15", "-smp", "1", "-m", "512",
            "-nodefaults", "-no-user-config", "-display", "none", "-serial", "file:" + run["console.log"],
            "-no-reboot", "-kernel", KIT + "/vmlinuz", "-initrd", run["initrd.gz"],
            "-append", "console=ttyAMA0 panic=-1 quiet cryptomgr.notests",
            "-device", "virtio-serial-device"] + ports
    qemu_child.parent = os.getpid()
    with open(run["qemu.log"], "wb") as log:
        return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                env=helper_env(), preexec_fn=qemu_child)


class Backlog:
    """Output read from the guest and not yet written: in memory up to LIMIT, the rest in a
    file of the run's folder (removed at once). The guest is never made to wait for a slow
    reader: what it had sent and qemu had not passed on would be lost at its power-off."""

    LIMIT = 1 << 22

    def __init__(self, folder):
        self.head = bytearray()
        self.folder = folder
        self.spill = None
        self.read_at = self.write_at = 0

    def __len__(self):
        return len(self.head) + self.write_at - self.read_at

    def append(self, data):
        if self.spill is None and len(self.head) + len(data) <= self.LIMIT:
            self.head += data
            return
        if self.spill is None:
            fd, name = tempfile.mkstemp(dir=self.folder, prefix="backlog.")
            os.unlink(name)
            self.spill = fd
        self.write_at += os.pwrite(self.spill, data, self.write_at)

    def first(self, size):
        if not self.head and self.read_at < self.write_at:
            self.head += os.pread(self.spill, min(self.LIMIT, self.write_at - self.read_at), self.read_at)
            self.read_at += len(self.head)
        return self.head[:size]

    def drop(self, size):
        del self.head[:size]

    def close(self):
        if self.spill is not None:
            os.close(self.spill)


class Copy:
    """PROGRAM's output from a FIFO the guest's port writes to the caller's descriptor: read
    as it comes, written as the descriptor takes it (a non-blocking one that is full is waited
    for), so the guest, the time bound and the signals are served meanwhile."""

    def __init__(self, fifo, fd, folder):
        # Opened for reading and writing: qemu's open does not wait for a reader, and the
        # FIFO has no end while qemu runs.
        self.source = os.open(fifo, os.O_RDWR | os.O_NONBLOCK | os.O_CLOEXEC)
        self.fd = fd
        self.pending = Backlog(folder)
        self.error = None
        st = os.fstat(fd)
        # A pipe or a terminal that polls writable takes a page without blocking.
        self.chunk = 1 << 16 if stat.S_ISREG(st.st_mode) else 4096

    def read(self):
        while True:
            try:
                data = os.read(self.source, 1 << 16)
            except BlockingIOError:
                return
            if not data:
                return
            self.pending.append(data)

    def write(self):
        try:
            done = os.write(self.fd, self.pending.first(self.chunk))
        except BlockingIOError:
            return
        except OSError as e:
            self.error = e
            return
        self.pending.drop(done)

    def close(self):
        os.close(self.source)
        self.pending.close()


def supervise(qemu, copies, timeout):
    """Copies PROGRAM's output until qemu ends, the time is up (qemu is killed) or a copy
    fails (qemu is killed); then writes what is left. Returns (timed_out, failed copy)."""
    deadline = time.monotonic() + timeout
    qemu_fd = os.pidfd_open(qemu.pid)
    timed_out = False
    try:
        while True:
            poller = select.poll()
            running = qemu.returncode is None
            if running:
                poller.register(qemu_fd, select.POLLIN)
            for copy in copies:
                poller.register(copy.source, select.POLLIN)
                if copy.pending:
                    poller.register(copy.fd, select.POLLOUT)
            if not running and not any(c.pending for c in copies):
                return timed_out, None
            wait = max(0, deadline - time.monotonic()) if running else None
            ready = dict(poller.poll(None if wait is None else int(wait * 1000) + 1))
            if running and qemu_fd in ready:
                qemu.wait()
                for copy in copies:  # what qemu wrote before it ended
                    copy.read()
            for copy in copies:
                if copy.source in ready:
                    copy.read()
                if copy.fd in ready and copy.pending:
                    copy.write()
                if copy.error:
                    qemu.kill()
                    qemu.wait()
                    return timed_out, copy
            if qemu.returncode is None and time.monotonic() >= deadline:
                timed_out = True
                qemu.kill()
                qemu.wait()
    finally:
        os.close(qemu_fd)


def boot(run, tree, timeout):
    """Boots the guest and copies PROGRAM's output; returns (qemu status, timed_out)."""
    with open(run["initrd.gz"], "wb") as f:
        f.write(gzip.compress(tree.cpio(), compresslevel=1))
    for fifo in ("out.fifo", "err.fifo"):
        os.mkfifo(run[fifo], 0o600)
    for name in ("area", "status"):
        os.close(os.open(run[name], os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600))
    copies = [Copy(run["out.fifo"], 1, run.path), Copy(run["err.fifo"], 2, run.path)]
    qemu = start_qemu(run)
    try:
        timed_out, failed = supervise(qemu, copies, timeout)
    finally:
        with SignalsHeld():
            if qemu.returncode is None:
                qemu.kill()
                qemu.wait()
            for copy in copies:
                copy.close()
    if failed is not None and failed.error.errno == errno.EPIPE:
        # A closed pipe ends the run as SIGPIPE ends a pipeline's writer.
        raise Stopped(signal.SIGPIPE)
    if failed is not None:
        run.keep = {"console.log"}
        raise Refused(f"cannot write PROGRAM's output: write error: {failed.error.strerror}; console log: "
                      f"{run['console.log']}")
    return qemu.returncode, timed_out


def guest_report(run, qemu_status, timed_out, timeout):
    """PROGRAM's status, and the lines after it, from the status port."""
    with open(run["status"], errors="replace") as f:
        lines = f.read().split("\n")
    if re.fullmatch(r"[0-9]+", lines[0]):
        return int(lines[0]), lines[1:]
    run.keep = {"console.log"}
    why = lines[0][len("failed "):] if lines[0].startswith("failed ") else ""
    if timed_out:
        why = f"the guest did not finish within {timeout} s"
    if not why:
        with open(run["qemu.log"], errors="replace") as f:
            tail = " ".join(f.read().split("\n")[-4:])
        why = f"the guest did not finish (qemu exit status {qemu_status}; {tail})"
    raise Refused(f"{why}; console log: {run['console.log']}")


def put_area_back(run, area, status, lines):
    """The area goes back when the guest still had its file at the end, as a regular file of
    an area's size. When it cannot, the guest's area stays beside the console log."""
    why = None
    refused = [line[len("area refused: "):] for line in lines if line.startswith("area refused: ")]
    if refused:
        why = "the guest's area file " + refused[0]
        os.unlink(run["area"])
    elif "area sent" in lines:
        size = os.stat(run["area"]).st_size
        if size != AREA_SIZE:
            why = f"the guest sent {size} bytes, not an area of {AREA_SIZE}"
        else:
            with open(run["area"], "rb") as f:
                why = area.write_back(f.read())
    if why is None:
        return
    run.keep = {"console.log", "area"}
    kept = f"; the guest's area is kept at {run['area']}" if os.path.isfile(run["area"]) else ""
    raise Refused(f"PROGRAM ended with status {status}, but {shown(area.path)} was not written back: {why}{kept}; "
                  f"console log: {run['console.log']}")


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
    area = None
    if options.area is not None:
        area = Area(options.area)
        area.check()
    # DEVCFG_VM_PREPARED (set by `test` for its runs): the kit and the build are ready already.
    build = os.environ.get("DEVCFG_VM_BUILD", "build/arm-gcc")
    if not os.environ.get("DEVCFG_VM_PREPARED"):
        ensure_kit()
        ensure_arm_build(build, "arm-linux-gnueabihf-gcc")
    area_bytes = area.read() if area else None
    tree = guest_tree(options, build, program_data, area_bytes)
    run = None
    try:
        run = RunFolder()
        qemu_status, timed_out = boot(run, tree, timeout)
        status, lines = guest_report(run, qemu_status, timed_out, timeout)
        if area is not None:
            put_area_back(run, area, status, lines)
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
        say(str(e))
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
