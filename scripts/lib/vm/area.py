"""The host's --area FILE. Its rules (what an area file may be, its locks and their order, its
replacement, the lines that refuse it) are the simulated driver's: the area is read and put
back by devcfg-area (sim/area), the driver's own area store, built for the host. What stays
here is scripts/vm's own: the folder held from before the boot, one run at a time on FILE
(FILE.vm-lock), and the write-back only when the guest changed the area and nobody else did."""

import errno
import fcntl
import os
import stat
import subprocess

from exits import Refused, SignalsHeld, helper_env, shown

AREA_SIZE = 2048
AREA_TOOL = "build/vm/host/sim/area/devcfg-area"
# devcfg-area's exit statuses besides 0 and a refusal (1).
NO_AREA = 3
CHANGED = 4


class Area:
    """The host's --area FILE: its folder, opened once before the boot and used for everything
    beside it; FILE.vm-lock, held until the run ends; and the bytes the run started from."""

    def __init__(self, path):
        self.path = path
        self.folder, self.name = os.path.split(path)
        self.folder_fd = None
        self.run_lock = None
        self.started_from = None

    def check(self):
        """Before the boot: the folder, this run's hold on FILE, and the store's verdict."""
        name = shown(self.path)
        try:
            self.folder_fd = os.open(self.folder or "/", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except FileNotFoundError:
            raise Refused(f"--area {name}: the folder {shown(self.folder)} does not exist") from None
        except OSError as e:
            raise Refused(f"--area {name}: cannot open the folder {shown(self.folder)}: {e.strerror}") from None
        self.hold_run_lock()
        self.read()

    def hold_run_lock(self):
        """One run at a time on an area: FILE.vm-lock beside it, held until the run ends."""
        lock, name = self.path + ".vm-lock", shown(self.path)
        try:
            fd = os.open(self.name + ".vm-lock", os.O_RDONLY | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC,
                         0o600, dir_fd=self.folder_fd)
        except OSError as e:
            if e.errno == errno.EROFS:
                # Nothing can go back to a read-only file system, so runs need not wait for
                # each other: a change of the guest's is refused at the write-back.
                return
            raise Refused(f"--area {name}: cannot open {shown(lock)}, the lock scripts/vm holds for a run on it: "
                          f"{self.kind_of(self.name + '.vm-lock') or e.strerror}; remove it") from None
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            os.close(fd)
            raise Refused(f"--area {name}: {shown(lock)}, the lock scripts/vm holds for a run on it, is not a regular "
                          "file; remove it")
        if os.geteuid() == 0 and (st.st_uid != 0 or st.st_mode & 0o022):
            os.close(fd)
            raise Refused(f"--area {name}: {shown(lock)}, the lock scripts/vm holds for a run on it, could be held or "
                          f"changed by another user (owner {st.st_uid}, mode {stat.S_IMODE(st.st_mode):04o}); "
                          "refusing it as root (remove it)")
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            raise Refused(f"--area {name} is in use: another process holds {shown(lock)} (each run of scripts/vm on "
                          "it holds that lock to its end)") from None
        self.run_lock = fd

    def kind_of(self, name):
        """What is at name beside the area, when it is not a regular file: "it is a FIFO"."""
        try:
            st = os.lstat(name, dir_fd=self.folder_fd)
        except OSError:
            return None
        kinds = {stat.S_IFLNK: "a symbolic link", stat.S_IFIFO: "a FIFO", stat.S_IFDIR: "a directory",
                 stat.S_IFCHR: "a character device", stat.S_IFBLK: "a block device", stat.S_IFSOCK: "a socket"}
        kind = kinds.get(stat.S_IFMT(st.st_mode))
        return f"it is {kind}" if kind else None

    def tool(self, command, *args, **kwargs):
        """Runs devcfg-area COMMAND on FILE through the folder's descriptor, with the stop
        signals held (it is never cut short, and its child inherits them held)."""
        argv = [os.path.abspath(AREA_TOOL), command, str(self.folder_fd), self.path, *args]
        os.set_inheritable(self.folder_fd, True)
        try:
            with SignalsHeld():
                return subprocess.run(argv, env=helper_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      pass_fds=(self.folder_fd,), **kwargs)
        except OSError as e:
            raise Refused(f"cannot run {AREA_TOOL}: {e.strerror}") from None
        finally:
            os.set_inheritable(self.folder_fd, False)

    def read(self):
        """The area's bytes for the guest (2048 zero bytes for a missing file); refused with the
        store's line when the store would refuse it."""
        done = self.tool("read", stdin=subprocess.DEVNULL)
        if done.returncode == 0 and len(done.stdout) == AREA_SIZE:
            self.started_from = done.stdout
        elif done.returncode == NO_AREA:
            self.started_from = None
        else:
            raise Refused(self.tool_failure(done))
        return self.started_from if self.started_from is not None else bytes(AREA_SIZE)

    def tool_failure(self, done):
        line = done.stderr.decode(errors="replace").strip()
        return line or f"{AREA_TOOL} ended with status {done.returncode}"

    def changed(self, new):
        """Whether the guest's area differs from what it was given."""
        return new != (self.started_from if self.started_from is not None else bytes(AREA_SIZE))

    def write_back(self, new_path):
        """Puts the guest's area (the file new_path) in FILE; returns why it could not, or None."""
        done = self.tool("write", new_path, input=self.started_from or b"")
        if done.returncode == 0:
            return None
        if done.returncode == CHANGED:
            return "it was changed by another program during the run (its change is kept)"
        return self.tool_failure(done)

