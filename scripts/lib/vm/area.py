"""The host's --area FILE: its checks, its locks (one run at a time, and the simulated driver's
own lock around the bytes), and its write-back."""

import errno
import fcntl
import os
import stat
import tempfile
import time

from exits import Refused, shown

AREA_SIZE = 2048
# The longest a run waits for the lock that the area's other users (the simulated driver)
# take, as they wait for it.
STORE_LOCK_WAIT = 10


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
