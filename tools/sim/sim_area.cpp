// The stored area: a file of exactly 2048 bytes. Every request holds an exclusive flock on a
// lock file beside it (the area file itself is replaced by rename, so it cannot carry the
// lock). A write goes to a temporary file in the same directory, is synced, and is renamed
// over the area, so that a reader sees the old area or the new one, never a mixture, and a
// crash leaves one of them whole.
#include "sim.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {
namespace {

std::string area_path()
{
    const char *path = std::getenv("DEVCFG_SIM_AREA");
    return path != nullptr && *path != '\0' ? path : "devcfg-area.bin";
}

std::string directory_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Holds the exclusive lock on PATH.lock for the life of the object.
class AreaLock {
public:
    explicit AreaLock(const std::string &area)
    {
        const std::string path = area + ".lock";
        fd_ = real_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            report("cannot open lock file %s: %s", path.c_str(), std::strerror(errno));
            return;
        }
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                report("cannot lock %s: %s", path.c_str(), std::strerror(errno));
                real_close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~AreaLock()
    {
        if (fd_ >= 0) {
            real_close(fd_);  // releases the lock
        }
    }
    AreaLock(const AreaLock &) = delete;
    AreaLock &operator=(const AreaLock &) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// An existing area file must be a regular file of exactly kAreaSize bytes; anything else is
// refused and left alone.
bool size_is_right(const std::string &path, const struct stat &st)
{
    if (!S_ISREG(st.st_mode)) {
        report("area file %s is not a regular file; refusing it", path.c_str());
        return false;
    }
    if (st.st_size != static_cast<off_t>(kAreaSize)) {
        report("area file %s is %lld bytes, not %zu; refusing it (the file is left as it is)", path.c_str(),
               static_cast<long long>(st.st_size), kAreaSize);
        return false;
    }
    return true;
}

bool write_all(int fd, const uint8_t *bytes, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Replaces the area file with `in` through PATH.tmp, fsync and rename, then syncs the
// directory so that the rename itself is durable. The caller holds the lock.
bool replace_area(const std::string &path, const uint8_t *in)
{
    const std::string tmp = path + ".tmp";
    const int fd = real_open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        report("cannot create %s: %s", tmp.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = write_all(fd, in, kAreaSize) && fsync(fd) == 0;
    const int saved = errno;
    real_close(fd);
    if (!written || rename(tmp.c_str(), path.c_str()) != 0) {
        report("cannot write area file %s: %s", path.c_str(), std::strerror(written ? errno : saved));
        unlink(tmp.c_str());
        return false;
    }
    const std::string dir = directory_of(path);
    const int dir_fd = real_open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir_fd >= 0) {
        fsync(dir_fd);
        real_close(dir_fd);
    }
    return true;
}

}  // namespace

bool load_area(uint8_t *out)
{
    const std::string path = area_path();
    AreaLock lock(path);
    if (!lock.held()) {
        return false;
    }
    const int fd = real_open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0 && errno == ENOENT) {
        // A device that was never written: all zero.
        const uint8_t zero[kAreaSize] = {};
        if (!replace_area(path, zero)) {
            return false;
        }
        std::memcpy(out, zero, kAreaSize);
        return true;
    }
    if (fd < 0) {
        report("cannot open area file %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    struct stat st;
    uint8_t area[kAreaSize];
    bool ok = fstat(fd, &st) == 0 && size_is_right(path, st);
    size_t got = 0;
    while (ok && got < kAreaSize) {
        const ssize_t n = read(fd, area + got, kAreaSize - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            report("cannot read area file %s: %s", path.c_str(), n < 0 ? std::strerror(errno) : "file shrank");
            ok = false;
        } else {
            got += static_cast<size_t>(n);
        }
    }
    real_close(fd);
    if (ok) {
        std::memcpy(out, area, kAreaSize);
    }
    return ok;
}

bool store_area(const uint8_t *in)
{
    const std::string path = area_path();
    AreaLock lock(path);
    if (!lock.held()) {
        return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (!size_is_right(path, st)) {
            return false;
        }
    } else if (errno != ENOENT) {
        report("cannot examine area file %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    return replace_area(path, in);
}

}  // namespace sim
