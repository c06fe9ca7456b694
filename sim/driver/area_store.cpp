// The stored area: a file of exactly 2048 bytes. Every request holds an exclusive flock on a
// lock file beside it (the area file itself is replaced by rename, so it cannot carry the
// lock). A write goes to a new file in the same directory, is synced, and is renamed over the
// area, so that a reader sees the old area or the new one, never a mixture, and a crash leaves
// one of them whole.
//
// The simulated nodes are run by root in shared folders, where anyone may plant names beside the
// area. So it follows no symbolic link: the area and the lock file are opened with O_NOFOLLOW,
// and the new file of a write is created exclusively under a fresh name. An area path that is
// not a regular file of 2048 bytes is refused before anything is created beside it, and opened
// without blocking (a FIFO would otherwise hold the request, and its lock, forever); what was
// opened is checked again. A write needs an area file that the caller may write: the system's
// access rules decide, and a file without any write bit is write-protected even for root. The
// new file takes the area's mode, and its owner when the caller is root.
//
// Whoever may read the lock file may hold its lock, so the wait for it is bounded: a request
// that cannot have it within kLockWaitSeconds fails. Root trusts no area or lock file that
// another user owns or that every user may write, and refuses it with a line saying how to
// fix it.
//
// Each failure is said in one line, put in the caller's `why` by fail(); nothing is printed.
#include "area_store.h"

#include "file_io.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace area_store {
namespace {

using file_io::directory_of;
using file_io::write_all;

enum class Use { read, write };

// Sets `why` to the formatted line (cut at 1023 bytes) and returns false.
__attribute__((format(printf, 2, 3))) bool fail(std::string &why, const char *format, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof(line), format, ap);
    va_end(ap);
    why = line;
    return false;
}

int open_file(const std::string &path, int flags, mode_t mode = 0)
{
    return openat(AT_FDCWD, path.c_str(), flags | O_CLOEXEC, mode);
}

const char *kind_of(mode_t mode)
{
    static const struct {
        mode_t type;
        const char *name;
    } kinds[] = {
        {S_IFREG, "a regular file"}, {S_IFLNK, "a symbolic link"},    {S_IFIFO, "a FIFO"},
        {S_IFDIR, "a directory"},    {S_IFCHR, "a character device"}, {S_IFBLK, "a block device"},
        {S_IFSOCK, "a socket"},
    };
    for (const auto &kind : kinds) {
        if ((mode & S_IFMT) == kind.type) {
            return kind.name;
        }
    }
    return "of an unknown type";
}

// The reason for a failed open: with O_NOFOLLOW, ELOOP means the name is a symbolic link.
const char *open_error(int error)
{
    return error == ELOOP ? "it is a symbolic link, which is never followed" : std::strerror(error);
}

// Whether root may trust a file beside the area, by what fstat or lstat found: a file that
// another user owns, or that every user may write, is one whose bytes someone else decides
// (and a lock file someone else may hold). Root refuses it and says how to fix it, as ssh
// refuses a loose key file; any other user works with what the system's access rules allow.
bool trusted(const char *what, const std::string &path, const struct stat &st, std::string &why)
{
    if (geteuid() != 0) {
        return true;
    }
    if (st.st_uid != 0) {
        return fail(why,
                    "%s %s is owned by user %u, not root: another user could change it; refusing it as root "
                    "(make it root's with chown root %s, or remove it)",
                    what, path.c_str(), static_cast<unsigned>(st.st_uid), path.c_str());
    }
    if ((st.st_mode & S_IWOTH) != 0) {
        return fail(why,
                    "%s %s can be written by every user (mode %04o); refusing it as root (fix it with chmod o-w %s)",
                    what, path.c_str(), static_cast<unsigned>(st.st_mode & 07777), path.c_str());
    }
    return true;
}

// The rules for an area file, applied to what lstat finds at the path before anything is
// created beside it, and again to what fstat finds on the descriptor that was opened.
bool area_is_usable(const std::string &path, const struct stat &st, Use use, std::string &why)
{
    if (!S_ISREG(st.st_mode)) {
        return fail(why, "area file %s is %s, not a regular file; refusing it", path.c_str(), kind_of(st.st_mode));
    }
    if (st.st_size != static_cast<off_t>(kAreaSize)) {
        return fail(why, "area file %s is %lld bytes, not %zu; refusing it (the file is left as it is)", path.c_str(),
                    static_cast<long long>(st.st_size), kAreaSize);
    }
    if (!trusted("area file", path, st, why)) {
        return false;
    }
    if (use == Use::write && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return fail(why, "area file %s is write-protected (mode %04o); refusing the write", path.c_str(),
                    static_cast<unsigned>(st.st_mode & 07777));
    }
    return true;
}

// Opens the area file without following a symbolic link and without blocking on a FIFO or
// device put there since the path was examined, and checks what was opened; `st` receives
// its status. A write opens it for writing only so that the system's access rules decide
// whether the caller may write it: the bytes themselves go to a new file (replace_area).
int open_area(const std::string &path, Use use, struct stat &st, std::string &why)
{
    const int access = use == Use::read ? O_RDONLY : O_WRONLY;
    const int fd = open_file(path, access | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        fail(why, "cannot open area file %s%s: %s; refusing the %s", path.c_str(),
             use == Use::write ? " for writing" : "", open_error(errno), use == Use::write ? "write" : "read");
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        fail(why, "cannot examine area file %s: %s", path.c_str(), std::strerror(errno));
        close(fd);
        return -1;
    }
    if (!area_is_usable(path, st, use, why)) {
        close(fd);
        return -1;
    }
    return fd;
}

void sync_directory_of(const std::string &path)
{
    const int dir_fd = open_file(directory_of(path), O_RDONLY | O_DIRECTORY);
    if (dir_fd >= 0) {
        fsync(dir_fd);
        close(dir_fd);
    }
}

// Creates PATH.tmp.<12 hexadecimal digits> exclusively: the process id, then a count mixed
// with the clock. A name that is already there, planted or left by a crash, is never opened
// but skipped for the next one. Sets `tmp` to the name.
int create_temp(const std::string &path, mode_t mode, std::string &tmp)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        const unsigned mix = (counter++ * 2654435761U) ^ static_cast<unsigned>(now.tv_nsec);
        char suffix[kTempSuffixLength + 1];
        std::snprintf(suffix, sizeof(suffix), ".tmp.%06x%06x", static_cast<unsigned>(getpid()) & 0xFFFFFFU,
                      mix & 0xFFFFFFU);
        tmp = path + suffix;
        const int fd = open_file(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Gives a file made beside the area the area's owner and group, as far as the caller may:
// root sets both; another user sets the group when they belong to it, and otherwise the file
// has their own group, like every file they create. False only when root could not.
bool take_owner_of(int fd, const struct stat &area)
{
    const bool root = geteuid() == 0;
    return fchown(fd, root ? area.st_uid : static_cast<uid_t>(-1), area.st_gid) == 0 || !root;
}

// Writes the area `bytes` to a new, synced file beside the area and sets `tmp` to its name.
// With `area`, the file gets that area's mode and owner; without, it is the caller's and only
// the caller may read or write it (0600): a new area holds every slot, and whoever should read
// them goes through the node. On failure nothing is left behind.
bool write_temp(const std::string &path, const uint8_t *bytes, const struct stat *area, std::string &tmp,
                std::string &why)
{
    const int fd = create_temp(path, S_IRUSR | S_IWUSR, tmp);
    if (fd < 0) {
        return fail(why, "cannot create a new file beside area file %s: %s", path.c_str(), std::strerror(errno));
    }
    // The new file takes the area's place, so it takes its owner and mode as well.
    bool ok = (area == nullptr || (take_owner_of(fd, *area) && fchmod(fd, area->st_mode & 07777) == 0)) &&
              write_all(fd, bytes, kAreaSize) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        return fail(why, "cannot write %s: %s", tmp.c_str(), std::strerror(error));
    }
    return true;
}

// Replaces the existing area file (`area` is its status) with `in`, then syncs the directory
// so that the rename itself is durable. The caller holds the lock.
bool replace_area(const std::string &path, const uint8_t *in, const struct stat &area, std::string &why)
{
    std::string tmp;
    if (!write_temp(path, in, &area, tmp, why)) {
        return false;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        fail(why, "cannot replace area file %s: %s", path.c_str(), std::strerror(errno));
        unlink(tmp.c_str());
        return false;
    }
    sync_directory_of(path);
    return true;
}

enum class Created { yes, already_there, failed };

// Puts a first area file with `bytes` at a path where there was none. link() replaces
// nothing: a file that appeared there meanwhile (put by something that does not take the
// lock) stays as it is, and the caller goes on with it.
Created create_area(const std::string &path, const uint8_t *bytes, std::string &why)
{
    std::string tmp;
    if (!write_temp(path, bytes, nullptr, tmp, why)) {
        return Created::failed;
    }
    const int linked = link(tmp.c_str(), path.c_str());
    const int error = errno;
    unlink(tmp.c_str());
    if (linked != 0 && error == EEXIST) {
        return Created::already_there;
    }
    if (linked != 0) {
        fail(why, "cannot create area file %s: %s", path.c_str(), std::strerror(error));
        return Created::failed;
    }
    sync_directory_of(path);
    return Created::yes;
}

// Opens PATH.lock read-only (flock needs no more, so whoever may read it may lock it),
// without following a symbolic link or blocking on a FIFO. The request that finds none
// creates it with the area's group and other read permissions, whatever the umask, and with
// the area's owner and group as far as it may: users who may read the area may also lock it,
// and nobody else. Without an area yet, it gets the mode a new area gets (0600).
int open_lock(const std::string &path, const struct stat *area)
{
    const mode_t mode = area != nullptr ? (S_IRUSR | S_IWUSR) | (area->st_mode & 0044) : S_IRUSR | S_IWUSR;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        fd = open_file(path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (fd >= 0) {
            if (area != nullptr) {
                // Should either fail, the lock file still serves this caller, and a user who
                // cannot open it later is told why.
                take_owner_of(fd, *area);
                fchmod(fd, mode);
            }
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
        // Someone else created it between the two opens: open theirs.
    }
    return -1;
}

const volatile sig_atomic_t *g_stop_flag = nullptr;

// A file system where no lock file can be made beside the area: read-only, out of inodes or
// of quota, or a folder the caller may not write.
bool no_room_for_lock(int error)
{
    return error == EROFS || error == ENOSPC || error == EDQUOT || error == EACCES;
}

// Takes flock `operation` on `fd` (the file `path`), waiting at most kLockWaitSeconds, and
// no longer once the front end's stop flag is set. False with `why` set.
bool lock_bounded(int fd, int operation, const std::string &path, std::string &why)
{
    struct timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return fail(why, "cannot lock %s: %s", path.c_str(), std::strerror(errno));
        }
        if (g_stop_flag != nullptr && *g_stop_flag != 0) {
            return fail(why, "stopped while waiting for the lock on %s; the request fails", path.c_str());
        }
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= kLockWaitSeconds) {
            return fail(why,
                        "%s is held by another process for more than %d s; the request fails (a process of a user "
                        "who may read that file is holding a lock on it)",
                        path.c_str(), kLockWaitSeconds);
        }
        const struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return true;
}

// The start of every request: the area path is examined without following it, and only when
// it may be used is the lock file beside it opened and locked, for the life of the object.
// Where no lock file can be made (a read-only file system), a read takes a shared lock on the
// area file itself instead: nothing can replace it there, and a write is refused.
// When held() is false, why() says what failed.
class LockedArea {
public:
    LockedArea(const std::string &path, Use use) : path_(path)
    {
        why_ = path_problem(path_);
        if (!why_.empty()) {
            return;
        }
        if (lstat(path_.c_str(), &st_) == 0) {
            exists_ = true;
            if (!area_is_usable(path_, st_, use, why_)) {
                return;
            }
        } else if (errno != ENOENT) {
            fail(why_, "cannot examine area file %s: %s", path_.c_str(), std::strerror(errno));
            return;
        }
        std::string lock = path_ + kLockSuffix;
        const char *what = "lock file";
        int operation = LOCK_EX;
        lock_fd_ = open_lock(lock, exists_ ? &st_ : nullptr);
        if (lock_fd_ < 0 && no_room_for_lock(errno) && exists_) {
            if (use == Use::write) {
                fail(why_, "cannot create lock file %s: %s; refusing the write (reads are served without it)",
                     lock.c_str(), std::strerror(errno));
                return;
            }
            lock = path_;
            what = "area file";
            operation = LOCK_SH;
            lock_fd_ = open_file(path_, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        }
        if (lock_fd_ < 0) {
            fail(why_, "cannot open %s %s: %s", what, lock.c_str(), open_error(errno));
            return;
        }
        struct stat lock_st;
        if (fstat(lock_fd_, &lock_st) != 0) {
            fail(why_, "cannot examine %s %s: %s", what, lock.c_str(), std::strerror(errno));
            unlock();
            return;
        }
        if (!S_ISREG(lock_st.st_mode)) {
            fail(why_, "%s %s is %s, not a regular file; refusing it", what, lock.c_str(), kind_of(lock_st.st_mode));
            unlock();
            return;
        }
        if (!trusted(what, lock, lock_st, why_) || !lock_bounded(lock_fd_, operation, lock, why_)) {
            unlock();
            return;
        }
    }
    ~LockedArea() { unlock(); }
    LockedArea(const LockedArea &) = delete;
    LockedArea &operator=(const LockedArea &) = delete;

    bool held() const { return lock_fd_ >= 0; }
    const std::string &path() const { return path_; }
    // Whether the path named anything when the request began, and what lstat found there.
    bool exists() const { return exists_; }
    struct stat &status() { return st_; }
    // The line of the failure that ends the request.
    std::string &why() { return why_; }

private:
    void unlock()
    {
        if (lock_fd_ >= 0) {
            close(lock_fd_);  // releases the lock
            lock_fd_ = -1;
        }
    }

    const std::string &path_;
    struct stat st_ {};
    bool exists_ = false;
    int lock_fd_ = -1;
    std::string why_;
};

bool read_area(LockedArea &area, uint8_t *out)
{
    if (!area.exists()) {
        // A device that was never written: all zero.
        const uint8_t zero[kAreaSize] = {};
        if (create_area(area.path(), zero, area.why()) == Created::failed) {
            return false;
        }
    }
    const int fd = open_area(area.path(), Use::read, area.status(), area.why());
    if (fd < 0) {
        return false;
    }
    uint8_t bytes[kAreaSize];
    size_t got = 0;
    bool ok = true;
    while (ok && got < kAreaSize) {
        const ssize_t n = read(fd, bytes + got, kAreaSize - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = fail(area.why(), "cannot read area file %s: %s", area.path().c_str(),
                      n < 0 ? std::strerror(errno) : "file shrank");
        } else {
            got += static_cast<size_t>(n);
        }
    }
    close(fd);
    if (ok) {
        std::memcpy(out, bytes, kAreaSize);
    }
    return ok;
}

bool write_area(LockedArea &area, const uint8_t *in)
{
    if (!area.exists()) {
        const Created created = create_area(area.path(), in, area.why());
        if (created != Created::already_there) {
            return created == Created::yes;
        }
    }
    const int fd = open_area(area.path(), Use::write, area.status(), area.why());
    if (fd < 0) {
        return false;
    }
    close(fd);
    return replace_area(area.path(), in, area.status(), area.why());
}

}  // namespace

void set_stop_flag(const volatile sig_atomic_t *flag) { g_stop_flag = flag; }

std::string path_problem(const std::string &path)
{
    std::string why;
    const size_t slash = path.find_last_of('/');
    const size_t name_length = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    const long folder_limit = pathconf(directory_of(path).c_str(), _PC_NAME_MAX);
    const size_t name_max = folder_limit > 0 ? static_cast<size_t>(folder_limit) : NAME_MAX;
    if (path.empty()) {
        fail(why, "the area file name is empty; refusing it");
    } else if (name_length + kTempSuffixLength > name_max) {
        fail(why,
             "area file %s: its name is %zu bytes, too long to leave room for the lock and temporary files beside it "
             "(at most %zu bytes here); refusing it",
             path.c_str(), name_length, name_max - kTempSuffixLength);
    } else if (path.size() + kTempSuffixLength >= PATH_MAX) {
        fail(why,
             "area file %.64s...: its path is %zu bytes, too long to leave room for the lock and temporary files "
             "beside it (at most %zu bytes); refusing it",
             path.c_str(), path.size(), static_cast<size_t>(PATH_MAX) - 1 - kTempSuffixLength);
    }
    return why;
}

Outcome load(const std::string &path, uint8_t *out)
{
    LockedArea area(path, Use::read);
    const bool ok = area.held() && read_area(area, out);
    return {ok, ok ? std::string() : area.why()};
}

Outcome store(const std::string &path, const uint8_t *in)
{
    LockedArea area(path, Use::write);
    const bool ok = area.held() && write_area(area, in);
    return {ok, ok ? std::string() : area.why()};
}

}  // namespace area_store
