// The lock of the area. Every request holds an exclusive flock on a lock file beside it (the
// area file itself is replaced by rename, so it cannot carry the lock).
//
// Whoever may read the lock file may hold its lock, so the wait for it is bounded: a request
// fails once the lock has been held for kLockWaitSeconds since this process's requests began
// to wait for it (a request queued behind another shares that one's bound). Root trusts no lock
// file that another user owns or that every user may write (area_rules.cpp).
//
// The node's own lock is apart from it: the node file (open_node), which a caller holds as its
// descriptor of the node, and locks for as long as it likes.
#include "area_lock.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <utility>

namespace sim_driver::area_store {
namespace {

using devcfg_base::unique_fd;
using file_io::open_file;

// Opens PATH.lock read-only (flock needs no more, so whoever may read it may lock it),
// without following a symbolic link or blocking on a FIFO. The request that finds none
// creates it with the area's group and other read permissions, whatever the umask, and with
// the area's owner and group as far as it may: users who may read the area may also lock it,
// and nobody else. Without an area yet, it gets the mode a new area gets (0600). A failure
// says whether the open or the creation failed; its code is the errno.
Result<unique_fd> open_lock(const std::string &path, const struct stat *area)
{
    const mode_t mode = area != nullptr ? (S_IRUSR | S_IWUSR) | (area->st_mode & 0044) : S_IRUSR | S_IWUSR;
    bool created = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        unique_fd fd(open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
        if (fd.ok()) {
            return Result<unique_fd>(std::move(fd));
        }
        if (errno != ENOENT) {
            break;
        }
        created = true;
        fd.reset(open_file(path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
        if (fd.ok()) {
            // Should either fail, the lock file still serves this caller, and a user who
            // cannot open it later is told why.
            if (area != nullptr) {
                file_io::take_owner_of(fd.get(), *area);
            }
            fchmod(fd.get(), mode);
            return Result<unique_fd>(std::move(fd));
        }
        if (errno != EEXIST) {
            break;
        }
        // Someone else created it between the two opens: open theirs.
        created = false;
    }
    const int error = errno;
    Error failed = failure("cannot %s lock file %s: %s", created ? "create" : "open", path.c_str(), open_error(error));
    failed.code = error;
    return failed;
}

WaitCheck g_wait_check = nullptr;

// Since when (CLOCK_MONOTONIC, in milliseconds) this process's requests have found the lock
// held, without having it in between; 0 while it is not. A request waits only until
// kLockWaitSeconds after that, so the requests queued behind one that waits share its bound
// instead of each waiting its own.
std::atomic<long long> g_held_since_ms{0};

long long monotonic_ms()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A file system where no lock file can be made beside the area: read-only, out of inodes or
// of quota, or a folder the caller may not write.
bool no_room_for_lock(int error)
{
    return error == EROFS || error == ENOSPC || error == EDQUOT || error == EACCES;
}

// Takes flock `operation` on `fd` (the file `path`), waiting no longer than kLockWaitSeconds
// after this process's requests began to find it held, and no longer once the front end's
// wait check gives a reason (the failure is then EINTR).
Result<> lock_bounded(int fd, int operation, const std::string &path)
{
    long long since = 0;
    while (flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return failure("cannot lock %s: %s", path.c_str(), std::strerror(errno));
        }
        const long long now = monotonic_ms();
        if (since == 0) {
            long long expected = 0;
            since = g_held_since_ms.compare_exchange_strong(expected, now) ? now : expected;
        }
        const char *reason = g_wait_check != nullptr ? g_wait_check() : nullptr;
        if (reason != nullptr) {
            Error stopped = failure("%s while waiting for the lock on %s; the request fails", reason, path.c_str());
            stopped.code = EINTR;
            return stopped;
        }
        if (now - since >= kLockWaitSeconds * 1000LL) {
            return failure("%s is held by another process for more than %d s; the request fails (a process of a user "
                           "who may read that file is holding a lock on it)",
                           path.c_str(), kLockWaitSeconds);
        }
        const struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    g_held_since_ms = 0;
    return {};
}

}  // namespace

void set_wait_check(WaitCheck check) { g_wait_check = check; }

Result<unique_fd> lock_node(const std::string &path, NodeLocker lock)
{
    const std::string node_path = path + kNodeSuffix;
    for (;;) {
        Result<unique_fd> node = open_node(path, O_RDONLY);
        if (!node.ok()) {
            return node.error();
        }
        const Result<> locked =
            lock != nullptr ? lock(node->get(), node_path) : lock_bounded(node->get(), LOCK_EX, node_path);
        if (!locked.ok()) {
            return locked.error();
        }
        // A node file removed or replaced while this waited keeps nobody out: take the one
        // that is there now.
        struct stat held;
        if (fstat(node->get(), &held) == 0 && node_is_current(path, held).ok()) {
            return node;
        }
    }
}

Result<LockedArea> lock_area(const std::string &path, Use use)
{
    const Result<> named = check_path(path);
    if (!named.ok()) {
        return named.error();
    }
    LockedArea area{path, false, {}, {}};
    if (lstat(path.c_str(), &area.status) == 0) {
        area.exists = true;
        const Result<> usable = area_is_usable(path, area.status, use);
        if (!usable.ok()) {
            return usable.error();
        }
    } else if (errno != ENOENT) {
        return failure("cannot examine area file %s: %s", path.c_str(), std::strerror(errno));
    }
    std::string lock = path + kLockSuffix;
    const char *what = "lock file";
    int operation = LOCK_EX;
    Result<unique_fd> opened = open_lock(lock, area.exists ? &area.status : nullptr);
    int error = opened.ok() ? 0 : opened.error().code;
    if (!opened.ok() && no_room_for_lock(error) && area.exists) {
        if (use == Use::write) {
            return failure("%s; refusing the write (reads are served without it)", opened.error().message.c_str());
        }
        lock = path;
        what = "area file";
        operation = LOCK_SH;
        const int fd = open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        error = errno;
        opened = unique_fd(fd);
    }
    if (!opened.ok() || !opened->ok()) {
        return failure("cannot open %s %s: %s", what, lock.c_str(), open_error(error));
    }
    area.lock = std::move(*opened);
    struct stat lock_st;
    if (fstat(area.lock.get(), &lock_st) != 0) {
        return failure("cannot examine %s %s: %s", what, lock.c_str(), std::strerror(errno));
    }
    if (!S_ISREG(lock_st.st_mode)) {
        return failure("%s %s is %s, not a regular file; refusing it", what, lock.c_str(),
                       file_io::file_kind(lock_st.st_mode));
    }
    const Result<> trust = trusted(what, lock, lock_st);
    if (!trust.ok()) {
        return trust.error();
    }
    const Result<> locked = lock_bounded(area.lock.get(), operation, lock);
    if (!locked.ok()) {
        return locked.error();
    }
    return Result<LockedArea>(std::move(area));
}

// The node file. It is opened, never replaced or removed: a descriptor of it is the node
// itself for a caller, who may lock it for as long as it likes. So it must be one stable file:
// a symbolic link is not followed, a FIFO, folder or device is refused, and so is a file of two
// names (the lock would be shared with whatever else the other name stands for).
Result<unique_fd> open_node(const std::string &path, int access)
{
    const Result<> named = check_path(path);
    if (!named.ok()) {
        return named.error();
    }
    struct stat area {};
    const bool exists = lstat(path.c_str(), &area) == 0;
    if (!exists && errno != ENOENT) {
        return failure("cannot examine area file %s: %s", path.c_str(), std::strerror(errno));
    }
    if (exists) {
        const Result<> usable = area_is_usable(path, area, Use::read);
        if (!usable.ok()) {
            return usable.error();
        }
    }
    const std::string node = path + kNodeSuffix;
    const mode_t mode = exists ? area.st_mode & 0666 : S_IRUSR | S_IWUSR;
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    unique_fd fd;
    bool created = false;
    for (int attempt = 0; attempt < 2 && !fd.ok(); ++attempt) {
        fd.reset(open_file(node, access | flags));
        if (!fd.ok() && access != O_RDONLY && (errno == EACCES || errno == EROFS || errno == EISDIR)) {
            fd.reset(open_file(node, O_RDONLY | flags));
        }
        if (fd.ok() || errno != ENOENT) {
            break;
        }
        created = true;
        fd.reset(open_file(node, access | flags | O_CREAT | O_EXCL, mode));
        if (fd.ok()) {
            // Should either fail, the file still serves this caller; a user who cannot open it
            // later is told why.
            if (exists) {
                file_io::take_owner_of(fd.get(), area);
            }
            fchmod(fd.get(), mode);
        } else if (errno == EEXIST) {
            created = false;  // made by another process between the two opens: open theirs
        } else {
            break;
        }
    }
    if (!fd.ok()) {
        const int error = errno;
        const bool folder = created && (error == EACCES || error == EPERM || error == EROFS);
        Error failed = failure("cannot %s node file %s: %s%s", created ? "create" : "open", node.c_str(),
                               open_error(error),
                               folder ? " (the first open of the node makes it: open it once as a user who may "
                                        "write the folder, or make the file there)"
                                      : "");
        failed.code = error;
        return failed;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        return failure("cannot examine node file %s: %s", node.c_str(), std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return failure("node file %s is %s, not a regular file; refusing it", node.c_str(),
                       file_io::file_kind(st.st_mode));
    }
    if (st.st_nlink != 1) {
        return failure("node file %s has %lu names (hard links), so its lock would be shared with another file; "
                       "refusing it (remove it: the next open makes it anew)",
                       node.c_str(), static_cast<unsigned long>(st.st_nlink));
    }
    const Result<> trust = trusted("node file", node, st);
    if (!trust.ok()) {
        return trust.error();
    }
    // Opened without blocking only in case it was a FIFO: the node's descriptor is an
    // ordinary one.
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return Result<unique_fd>(std::move(fd));
}

Result<> node_is_current(const std::string &path, const struct stat &node)
{
    const std::string name = path + kNodeSuffix;
    struct stat now;
    if (lstat(name.c_str(), &now) == 0 && now.st_dev == node.st_dev && now.st_ino == node.st_ino) {
        return {};
    }
    return failure("node file %s was removed or replaced while the node was open, so a lock on it no longer keeps "
                   "other processes out; the request fails (close the node and open it again)",
                   name.c_str());
}

}  // namespace sim_driver::area_store
