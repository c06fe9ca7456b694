"""The boot and its supervision: the run's folder, qemu in a process group of its own that dies
with this program, PROGRAM's output copied to the caller's own descriptors, the time bound;
then the guest's report and the area's way back."""

import ctypes
import errno
import fcntl
import gzip
import os
import re
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import time

from area import AREA_SIZE
from exits import Refused, SignalsHeld, Stopped, helper_env, shown
from kit import KIT, own_folder

RUNS = "build/vm/runs"
libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


class RunFolder:
    """build/vm/runs/run.XXXXXX (0700): the initramfs, the guest's ports and logs. It goes at
    the end, unless the run failed after the boot (then only its console log, and the guest's
    area when it could not go back, stay) or DEVCFG_VM_KEEP is set. A run holds a lock on its
    folder while it lasts; a later run removes the folder of one that has ended once it has
    been left a day (ten minutes when that run was killed: its initramfs is still there, and
    no mark "kept" of DEVCFG_VM_KEEP)."""

    KEPT_FOR = 24 * 3600
    KILLED_KEPT_FOR = 600

    def __init__(self):
        own_folder(RUNS)
        prune_runs()
        self.path = tempfile.mkdtemp(prefix="run.", dir=os.path.abspath(RUNS))
        self.fd = os.open(self.path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        self.keep = None  # the names kept, when the run failed after the boot

    def __getitem__(self, name):
        return self.path + "/" + name

    def finish(self):
        if os.environ.get("DEVCFG_VM_KEEP") and self.keep is None:
            # Kept whole on purpose: left a day, as a failed run's console log is.
            os.close(os.open("kept", os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o600, dir_fd=self.fd))
            os.close(self.fd)
            return
        for name in os.listdir(self.fd):
            if self.keep is None or name not in self.keep:
                os.unlink(name, dir_fd=self.fd)
        if self.keep is None:
            os.rmdir(self.path)
        os.close(self.fd)


def prune_runs():
    """Removes the folders of runs that have ended, left long enough (RunFolder). A folder
    whose run goes on is locked by it."""
    runs = os.open(RUNS, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        for name in os.listdir(runs):
            if not name.startswith("run."):
                continue
            try:
                fd = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=runs)
            except OSError:
                continue
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                left_for = time.time() - os.fstat(fd).st_mtime
                names = os.listdir(fd)
                killed = "initrd.gz" in names and "kept" not in names
                if left_for > (RunFolder.KILLED_KEPT_FOR if killed else RunFolder.KEPT_FOR):
                    shutil.rmtree(name, dir_fd=runs)
            except OSError:
                pass  # in use, or removed by another run meanwhile
            finally:
                os.close(fd)
    finally:
        os.close(runs)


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
                      f"{run['console.log']}", console=run["console.log"])
    return qemu.returncode, timed_out


def guest_report(run, qemu_status, timed_out, timeout, area):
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
        how = (f"qemu was killed by signal {-qemu_status} ({signal.Signals(-qemu_status).name})" if qemu_status < 0
               else f"qemu exit status {qemu_status}")
        with open(run["qemu.log"], errors="replace") as f:
            tail = " ".join(line for line in f.read().split("\n")[-4:] if line.strip())
        why = f"the guest did not finish ({how}{'; ' + tail if tail else ''})"
    if area is not None:
        why += f"; {shown(area.path)} is left as it was"
    raise Refused(f"{why}; console log: {run['console.log']}", console=run["console.log"])


def put_area_back(run, area, status, lines):
    """The area goes back when the guest still had its file at the end, as a regular file of
    an area's size that differs from what the guest was given. When it cannot, the guest's
    area stays beside the console log, and the line says where."""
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
                changed = area.changed(f.read())
            why = area.write_back(run["area"]) if changed else None
    if why is None:
        return
    run.keep = {"console.log", "area"}
    kept = f"; the guest's area is kept at {run['area']}" if os.path.isfile(run["area"]) else ""
    raise Refused(f"PROGRAM ended with status {status}, but {shown(area.path)} was not written back: {why}{kept}; "
                  f"console log: {run['console.log']}", console=run["console.log"])
