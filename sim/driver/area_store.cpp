// The stored area: a file of exactly 2048 bytes, read and replaced under the lock beside it
// (area_lock.cpp), by the rules of area_rules.cpp. A write goes to a new file in the same
// directory, is synced, and is renamed over the area, so that a reader sees the old area or the
// new one, never a mixture, and a crash leaves one of them whole. The new file takes the area's
// mode, and its owner when the caller is root. Signals wait while the new file exists, so that
// one which ends the caller (Ctrl-C during a write) comes once it is in place or removed.
#include "area_store.h"

#include "area_lock.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace sim_driver::area_store {
namespace {

using devcfg_base::unique_fd;

// Holds every signal that can be held, in this thread, for its lifetime: a request that makes
// a new file finishes with it before a signal is taken, as a driver finishes a request.
class HeldSignals {
public:
    HeldSignals()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old_);
    }
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

private:
    sigset_t old_;
};

// Opens the area file without following a symbolic link and without blocking on a FIFO or
// device put there since the path was examined, and checks what was opened; `st` receives
// its status. A write opens it for writing only so that the system's access rules decide
// whether the caller may write it: the bytes themselves go to a new file (replace_area).
Result<unique_fd> open_area(const std::string &path, Use use, struct stat &st)
{
    const int access = use == Use::read ? O_RDONLY : O_WRONLY;
    unique_fd fd(file_io::open_file(path, access | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.ok()) {
        return failure("cannot open area file %s%s: %s; refusing the %s", path.c_str(),
                       use == Use::write ? " for writing" : "", open_error(errno), use == Use::write ? "write" : "read");
    }
    if (fstat(fd.get(), &st) != 0) {
        return failure("cannot examine area file %s: %s", path.c_str(), std::strerror(errno));
    }
    const Result<> usable = area_is_usable(path, st, use);
    if (!usable.ok()) {
        return usable.error();
    }
    if (use == Use::write) {
        const Result<> replaceable = area_may_be_replaced(path, st);
        if (!replaceable.ok()) {
            return replaceable.error();
        }
    }
    return Result<unique_fd>(std::move(fd));
}

// Why replace_file() failed, as a line about the area at `path`; `put` names what its last
// step was to do.
Error write_failed(const std::string &path, const file_io::WriteFailure &failed, const char *put)
{
    switch (failed.step) {
    case file_io::Step::create:
        return failure("cannot create a new file beside area file %s: %s", path.c_str(), std::strerror(failed.error));
    case file_io::Step::write:
        return failure("cannot write %s: %s", failed.temp.c_str(), std::strerror(failed.error));
    case file_io::Step::put:
        break;
    }
    return failure("cannot %s area file %s: %s", put, path.c_str(), std::strerror(failed.error));
}

// Replaces the existing area file (`area` is its status) with `in`: the new file takes its
// mode and owner. The caller holds the lock.
Result<> replace_area(const std::string &path, const uint8_t *in, const struct stat &area)
{
    const HeldSignals held;
    file_io::WriteFailure failed;
    if (!file_io::replace_file(path, in, kAreaSize, {kTempName, static_cast<mode_t>(area.st_mode & 07777), &area, true},
                               &failed)) {
        return write_failed(path, failed, "replace");
    }
    return {};
}

enum class Created { yes, already_there };

// Puts a first area file with `bytes` at a path where there was none. link() replaces
// nothing: a file that appeared there meanwhile (put by something that does not take the
// lock) stays as it is, and the caller goes on with it.
Result<Created> create_area(const std::string &path, const uint8_t *bytes)
{
    // Only the caller may read or write it (0600): a new area holds every slot, and whoever
    // should read them goes through the node.
    const HeldSignals held;
    file_io::WriteFailure failed;
    if (file_io::replace_file(path, bytes, kAreaSize, {kTempName, S_IRUSR | S_IWUSR, nullptr, false}, &failed)) {
        return Created::yes;
    }
    if (failed.step == file_io::Step::put && failed.error == EEXIST) {
        return Created::already_there;
    }
    return write_failed(path, failed, "create");
}

Result<> read_area(LockedArea &area, uint8_t *out)
{
    if (!area.exists) {
        // A device that was never written: all zero.
        const uint8_t zero[kAreaSize] = {};
        const Result<Created> created = create_area(area.path, zero);
        if (!created.ok()) {
            return created.error();
        }
    }
    const Result<unique_fd> fd = open_area(area.path, Use::read, area.status);
    if (!fd.ok()) {
        return fd.error();
    }
    uint8_t bytes[kAreaSize];
    size_t got = 0;
    while (got < kAreaSize) {
        const ssize_t n = read(fd->get(), bytes + got, kAreaSize - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return failure("cannot read area file %s: %s", area.path.c_str(),
                           n < 0 ? std::strerror(errno) : "file shrank");
        }
        got += static_cast<size_t>(n);
    }
    std::memcpy(out, bytes, kAreaSize);
    return {};
}

Result<> write_area(LockedArea &area, const uint8_t *in)
{
    if (!area.exists) {
        const Result<Created> created = create_area(area.path, in);
        if (!created.ok()) {
            return created.error();
        }
        if (*created == Created::yes) {
            return {};
        }
    }
    {
        // Opened only to check it may be written: closed before it is replaced.
        const Result<unique_fd> fd = open_area(area.path, Use::write, area.status);
        if (!fd.ok()) {
            return fd.error();
        }
    }
    return replace_area(area.path, in, area.status);
}

// Whether the area file holds `expected` now (nullptr: that there is none). The caller holds
// the lock.
Result<bool> holds(LockedArea &area, const uint8_t *expected)
{
    if (!area.exists || expected == nullptr) {
        return area.exists == (expected != nullptr);
    }
    uint8_t now[kAreaSize];
    const Result<> read = read_area(area, now);
    if (!read.ok()) {
        return read.error();
    }
    return std::memcmp(now, expected, kAreaSize) == 0;
}

}  // namespace

Result<bool> load_existing(const std::string &path, uint8_t *out)
{
    Result<LockedArea> area = lock_area(path, Use::read);
    if (!area.ok()) {
        return area.error();
    }
    if (!area->exists) {
        return false;
    }
    const Result<> read = read_area(*area, out);
    if (!read.ok()) {
        return read.error();
    }
    return true;
}

Result<bool> store_if_unchanged(const std::string &path, const uint8_t *expected, const uint8_t *in)
{
    Result<LockedArea> area = lock_area(path, Use::write);
    if (!area.ok()) {
        return area.error();
    }
    const Result<bool> same = holds(*area, expected);
    if (!same.ok() || !*same) {
        return same;
    }
    const Result<> written = write_area(*area, in);
    if (!written.ok()) {
        return written.error();
    }
    return true;
}

Result<> load(const std::string &path, uint8_t *out)
{
    Result<LockedArea> area = lock_area(path, Use::read);
    if (!area.ok()) {
        return area.error();
    }
    return read_area(*area, out);
}

Result<> store(const std::string &path, const uint8_t *in)
{
    Result<LockedArea> area = lock_area(path, Use::write);
    if (!area.ok()) {
        return area.error();
    }
    return write_area(*area, in);
}

}  // namespace sim_driver::area_store
