"""The guest's tree: its system, PROGRAM, the ARM build with every library it needs, and the
run's area and command, written as a newc cpio archive with fixed modes and owners whatever
the caller's umask."""

import os
import re
import shlex
import stat
import subprocess
import time

from command_line import script_interpreter
from exits import Refused, run_tool, shown
from kit import KERNEL_MODULES, KIT

GUEST_AREA = "var/devcfg/area.bin"
# The ARM build's programs the guest gets, each that exists (devcfg-node only where libfuse3
# was found), and the tests' spy, preloaded by a guest script to slow the node's requests.
GUEST_PROGRAMS = ["tools/devcfg/devcfg", "sim/cuse/devcfg-node", "tests/sim/area_probe", "tests/vm/vm_exec",
                  "tests/vm/vm_slots", "tests/vm/vm_area", "tests/doubles/libdevcfg_io_spy.so"]
# Where the armhf loader looks for libraries after a file's own run path.
ARM_LIB_DIRS = ["/lib/arm-linux-gnueabihf", "/usr/lib/arm-linux-gnueabihf"]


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
                 "opt/devcfg/doubles", "opt/devcfg/lines", "run", "var/devcfg", "proc", "sys", "dev"):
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
    # The checks they share, and the library's log lines that log_line reads (tests/vm/harness.sh
    # names this copy).
    tree.host_file("opt/devcfg/doubles/checks.sh", "tests/doubles/checks.sh")
    tree.host_file("opt/devcfg/lines/log_lines.h", "src/platform/lines/log_lines.h")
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
