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
// fails once the lock has been held for kLockWaitSeconds since this process's requests began
// to wait for it (a request queued behind another shares that one's bound). Root trusts no area or lock file that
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

using file_io::file_kind;
using file_io::open_file;
using file_io::take_owner_of;

// The new file of a write: the area's path, ".tmp." and twelve hexadecimal digits.
constexpr file_io::TempName kTempName = {".tmp.", true};
static_assert(sizeof(".tmp.") - 1 + file_io::kTempDigits == kTempSuffixLength, "the temporary suffix");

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

// The reason for a failed open: with O_NOFOLLOW, ELOOP means the name is a symbolic link.
const char *open_error(int error)
{
    return error == ELOOP ? "it is a symbolic link, which is never followed" : std::strerror(error);
}

// Whether root may trust a file beside the area, by what fstat or lstat found: a file that
// another user owns, or that every user or a group other than root's may write, is one whose
// bytes someone else decides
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
    // Root's own group is root's; any other group that may write the file is other users.
    if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0) {
        return fail(why,
                    "%s %s can be written by group %u (mode %04o); refusing it as root (fix it with chmod g-w %s)",
                    what, path.c_str(), static_cast<unsigned>(st.st_gid), static_cast<unsigned>(st.st_mode & 07777),
                    path.c_str());
    }
    return true;
}

// The rules for an area file, applied to what lstat finds at the path before anything is
// created beside it, and again to what fstat finds on the descriptor that was opened.
bool area_is_usable(const std::string &path, const struct stat &st, Use use, std::string &why)
{
    if (!S_ISREG(st.st_mode)) {
        return fail(why, "area file %s is %s, not a regular file; refusing it", path.c_str(), file_kind(st.st_mode));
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

// Why replace_file() failed, as a line about the area at `path`; `put` names what its last
// step was to do.
bool write_failed(const std::string &path, const file_io::WriteFailure &failure, const char *put, std::string &why)
{
    switch (failure.step) {
    case file_io::Step::create:
        return fail(why, "cannot create a new file beside area file %s: %s", path.c_str(), std::strerror(failure.error));
    case file_io::Step::write:
        return fail(why, "cannot write %s: %s", failure.temp.c_str(), std::strerror(failure.error));
    case file_io::Step::put:
        break;
    }
    return fail(why, "cannot %s area file %s: %s", put, path.c_str(), std::strerror(failure.error));
}

// Replaces the existing area file (`area` is its status) with `in`: the new file takes its
// mode and owner. The caller holds the lock.
bool replace_area(const std::string &path, const uint8_t *in, const struct stat &area, std::string &why)
{
    file_io::WriteFailure failure;
    return file_io::replace_file(path, in, kAreaSize, {kTempName, static_cast<mode_t>(area.st_mode & 07777), &area, true},
                                 &failure) ||
           write_failed(path, failure, "replace", why);
}

enum class Created { yes, already_there, failed };

// Puts a first area file with `bytes` at a path where there was none. link() replaces
// nothing: a file that appeared there meanwhile (put by something that does not take the
// lock) stays as it is, and the caller goes on with it.
Created create_area(const std::string &path, const uint8_t *bytes, std::string &why)
{
    // Only the caller may read or write it (0600): a new area holds every slot, and whoever
    // should read them goes through the node.
    file_io::WriteFailure failure;
    if (file_io::replace_file(path, bytes, kAreaSize, {kTempName, S_IRUSR | S_IWUSR, nullptr, false}, &failure)) {
        return Created::yes;
    }
    if (failure.step == file_io::Step::put && failure.error == EEXIST) {
        return Created::already_there;
    }
    write_failed(path, failure, "create", why);
    return Created::failed;
}

// Opens PATH.lock read-only (flock needs no more, so whoever may read it may lock it),
// without following a symbolic link or blocking on a FIFO. The request that finds none
// creates it with the area's group and other read permissions, whatever the umask, and with
// the area's owner and group as far as it may: users who may read the area may also lock it,
// and nobody else. Without an area yet, it gets the mode a new area gets (0600). `created`
// tells whether the failure (a result below 0, errno set) was in creating it.
int open_lock(const std::string &path, const struct stat *area, bool &created)
{
    const mode_t mode = area != nullptr ? (S_IRUSR | S_IWUSR) | (area->st_mode & 0044) : S_IRUSR | S_IWUSR;
    created = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        created = true;
        fd = open_file(path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (fd >= 0) {
            // Should either fail, the lock file still serves this caller, and a user who
            // cannot open it later is told why.
            if (area != nullptr) {
                take_owner_of(fd, *area);
            }
            fchmod(fd, mode);
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
        // Someone else created it between the two opens: open theirs.
        created = false;
    }
    return -1;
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
// wait check gives a reason. False with `why` set.
bool lock_bounded(int fd, int operation, const std::string &path, std::string &why, int &error)
{
    long long since = 0;
    while (flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return fail(why, "cannot lock %s: %s", path.c_str(), std::strerror(errno));
        }
        const long long now = monotonic_ms();
        if (since == 0) {
            long long expected = 0;
            since = g_held_since_ms.compare_exchange_strong(expected, now) ? now : expected;
        }
        const char *reason = g_wait_check != nullptr ? g_wait_check() : nullptr;
        if (reason != nullptr) {
            error = EINTR;
            return fail(why, "%s while waiting for the lock on %s; the request fails", reason, path.c_str());
        }
        if (now - since >= kLockWaitSeconds * 1000LL) {
            return fail(why,
                        "%s is held by another process for more than %d s; the request fails (a process of a user "
                        "who may read that file is holding a lock on it)",
                        path.c_str(), kLockWaitSeconds);
        }
        const struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    g_held_since_ms = 0;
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
        bool created = false;
        lock_fd_ = open_lock(lock, exists_ ? &st_ : nullptr, created);
        if (lock_fd_ < 0 && no_room_for_lock(errno) && exists_) {
            if (use == Use::write) {
                fail(why_, "cannot %s lock file %s: %s; refusing the write (reads are served without it)",
                     created ? "create" : "open", lock.c_str(), std::strerror(errno));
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
            fail(why_, "%s %s is %s, not a regular file; refusing it", what, lock.c_str(), file_kind(lock_st.st_mode));
            unlock();
            return;
        }
        if (!trusted(what, lock, lock_st, why_) || !lock_bounded(lock_fd_, operation, lock, why_, error_)) {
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
    // The line of the failure that ends the request, and the errno a node answers it with.
    std::string &why() { return why_; }
    int error() const { return error_; }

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
    int error_ = EIO;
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

void set_wait_check(WaitCheck check) { g_wait_check = check; }

std::string path_problem(const std::string &path)
{
    std::string why;
    const file_io::NameCheck name = file_io::check_name(path, kTempName);
    if (path.empty()) {
        fail(why, "the area file name is empty; refusing it");
    } else if (name.fit == file_io::NameFit::name_too_long) {
        fail(why,
             "area file %s: its name is %zu bytes, too long to leave room for the lock and temporary files beside it "
             "(at most %zu bytes here); refusing it",
             path.c_str(), name.name_length, name.name_max);
    } else if (name.fit == file_io::NameFit::path_too_long) {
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
    return {ok, ok ? std::string() : area.why(), area.error()};
}

Outcome store(const std::string &path, const uint8_t *in)
{
    LockedArea area(path, Use::write);
    const bool ok = area.held() && write_area(area, in);
    return {ok, ok ? std::string() : area.why(), area.error()};
}

}  // namespace area_store
