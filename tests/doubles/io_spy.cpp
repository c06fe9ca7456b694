// libdevcfg_io_spy.so: a preload library for the tests of the simulated node's area store,
// put in front of the simulator. It logs each fsync and can fail the reads of one file:
//   DEVCFG_SPY_LOG=FILE         appends "fsync PATH" to FILE for each fsync (PATH: what the
//                               descriptor names in /proc/self/fd)
//   DEVCFG_SPY_FSYNC_WAITS=TEXT an fsync of a descriptor whose PATH holds TEXT, once logged,
//                               waits until the process gets a signal: one that ends it, say;
//   DEVCFG_SPY_FSYNC_UNTIL=FILE with it, until FILE exists instead (a signal that is held
//                               meanwhile waits too)
//   DEVCFG_SPY_WRITE_FAILS=TEXT write() of a descriptor whose PATH holds TEXT fails with
//   DEVCFG_SPY_WRITE_ERROR=NAME errno NAME: ENOSPC (a full file system) or EIO
//   DEVCFG_SPY_CLOSES_NODE=1    the first pipe2() after an open of the control node closes
//                               that descriptor first, as another thread of the caller may
//                               between the check of an ioctl on it and the request (the
//                               preload simulator makes a pipe for each request)
//   DEVCFG_SPY_READ_FAILS=PATH  read() of a descriptor naming PATH fails with EIO
//   DEVCFG_SPY_READ_ENDS=PATH   read() of a descriptor naming PATH finds the end at once
//   DEVCFG_SPY_LINK_FAILS=PATH  link() to PATH (as the caller names it) fails with EPERM, as on
//                               a file system without hard links
//   DEVCFG_SPY_CHANGES=PATH     from the second read of PATH from its start on (with
//   DEVCFG_SPY_CHANGED_TO=FILE  DEVCFG_SPY_CHANGES_AT=N, the Nth), PATH reads as FILE holds
//                               it: another writer that replaced it between two fetches of
//                               one process
//   DEVCFG_SPY_READ_SHORT=PATH  read() of a descriptor naming PATH returns at most 1000 bytes,
//                               as a read may, and appends "read SIZE" (the size asked) to
//                               DEVCFG_SPY_LOG
//   DEVCFG_SPY_CREATED=PATH     an exclusive create of PATH (O_CREAT and O_EXCL, PATH as the
//                               caller names it) finds PATH there: another process created it
//                               a moment before
//   DEVCFG_SPY_FREES_STDIN=PATH once an open of PATH (as the caller names it) succeeds,
//                               descriptor 0 is closed, so that the next descriptor opened
//                               lands on it (as when another thread closed it); once that one
//                               is closed, /dev/null is opened on 0 again
// Every other call goes to the next definition unchanged. (io_faults.cpp is the in-process
// counterpart, armed by the test program itself.)
#include "rpmb_ctl.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <typename Fn>
Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

std::string path_of(int fd)
{
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof(path) - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Appends LINE to DEVCFG_SPY_LOG, when it is set.
void log_line(const std::string &line)
{
    const char *log = std::getenv("DEVCFG_SPY_LOG");
    if (log == nullptr) {
        return;
    }
    const int log_fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log_fd >= 0) {
        if (write(log_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            std::abort();
        }
        close(log_fd);
    }
}

// Descriptor 0 was closed by DEVCFG_SPY_FREES_STDIN, and is given back at its next close.
bool g_stdin_freed = false;

bool names(int fd, const char *variable)
{
    const char *path = std::getenv(variable);
    return path != nullptr && path_of(fd) == path;
}

// The wait of DEVCFG_SPY_IOCTL_DELAY_MS before a request of the node, when it is set.
void delay_request(unsigned long request)
{
    const char *range = std::getenv("DEVCFG_SPY_IOCTL_DELAY_MS");
    unsigned min_ms = 0;
    unsigned max_ms = 0;
    if (request != RPMB_CTL_IOCTL || range == nullptr || std::sscanf(range, "%u-%u", &min_ms, &max_ms) != 2 || max_ms < min_ms) {
        return;
    }
    static unsigned seed = static_cast<unsigned>(getpid());
    const unsigned ms = min_ms + static_cast<unsigned>(rand_r(&seed)) % (max_ms - min_ms + 1);
    const struct timespec pause = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

using ioctl_fn = int (*)(int, unsigned long, ...);

}  // namespace

extern "C" {

// Both names a caller may reach (__ioctl_time64: 32-bit ARM with 64-bit time).
__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    delay_request(request);
    return next<ioctl_fn>("ioctl")(fd, request, argument);
}

__attribute__((visibility("default"))) int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    delay_request(request);
    static const ioctl_fn time64 = next<ioctl_fn>("__ioctl_time64");
    return (time64 != nullptr ? time64 : next<ioctl_fn>("ioctl"))(fd, request, argument);
}

__attribute__((visibility("default"))) int fsync(int fd)
{
    const std::string path = path_of(fd);
    log_line("fsync " + path + "\n");
    const char *waits = std::getenv("DEVCFG_SPY_FSYNC_WAITS");
    if (waits != nullptr && *waits != '\0' && path.find(waits) != std::string::npos) {
        const char *until = std::getenv("DEVCFG_SPY_FSYNC_UNTIL");
        struct stat st;
        const struct timespec pause_time = {0, 10 * 1000 * 1000};
        while (until != nullptr && stat(until, &st) != 0) {
            nanosleep(&pause_time, nullptr);
        }
        if (until == nullptr) {
            pause();
        }
    }
    return next<int (*)(int)>("fsync")(fd);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void *buf, size_t size)
{
    if (names(fd, "DEVCFG_SPY_READ_FAILS")) {
        errno = EIO;
        return -1;
    }
    if (names(fd, "DEVCFG_SPY_READ_ENDS")) {
        return 0;
    }
    if (names(fd, "DEVCFG_SPY_READ_SHORT")) {
        log_line("read " + std::to_string(size) + "\n");
        size = size < 1000 ? size : 1000;
    }
    static int reads_from_start = 0;
    const char *changed_to = std::getenv("DEVCFG_SPY_CHANGED_TO");
    if (changed_to != nullptr && names(fd, "DEVCFG_SPY_CHANGES")) {
        const off_t at = lseek(fd, 0, SEEK_CUR);
        reads_from_start += at == 0 ? 1 : 0;
        const char *at_read = std::getenv("DEVCFG_SPY_CHANGES_AT");
        if (reads_from_start >= (at_read != nullptr ? std::atoi(at_read) : 2)) {
            const int other = open(changed_to, O_RDONLY | O_CLOEXEC);
            const ssize_t n = other < 0 ? -1 : pread(other, buf, size, at);
            if (other >= 0) {
                close(other);
            }
            if (n > 0) {
                lseek(fd, at + n, SEEK_SET);
            }
            return n;
        }
    }
    return next<ssize_t (*)(int, void *, size_t)>("read")(fd, buf, size);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void *buf, size_t size)
{
    const char *fails = std::getenv("DEVCFG_SPY_WRITE_FAILS");
    if (fails != nullptr && *fails != '\0' && path_of(fd).find(fails) != std::string::npos) {
        const char *error = std::getenv("DEVCFG_SPY_WRITE_ERROR");
        errno = error != nullptr && std::strcmp(error, "EIO") == 0 ? EIO : ENOSPC;
        return -1;
    }
    return next<ssize_t (*)(int, const void *, size_t)>("write")(fd, buf, size);
}

// The control node's descriptor, for DEVCFG_SPY_CLOSES_NODE; -1 when there is none to close.
static int g_node_fd = -1;

static int opened_node(const char *path, int fd)
{
    if (fd >= 0 && std::strcmp(path, "/dev/qv_rpmb_ctl") == 0 && std::getenv("DEVCFG_SPY_CLOSES_NODE") != nullptr) {
        g_node_fd = fd;
    }
    return fd;
}

__attribute__((visibility("default"))) int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const unsigned mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, unsigned) : 0;
    va_end(ap);
    return opened_node(path, next<int (*)(const char *, int, ...)>("open")(path, flags, mode));
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const unsigned mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, unsigned) : 0;
    va_end(ap);
    return opened_node(path, next<int (*)(const char *, int, ...)>("open64")(path, flags, mode));
}

__attribute__((visibility("default"))) int pipe2(int ends[2], int flags)
{
    if (g_node_fd >= 0) {
        close(g_node_fd);
        g_node_fd = -1;
    }
    return next<int (*)(int *, int)>("pipe2")(ends, flags);
}

__attribute__((visibility("default"))) int link(const char *from, const char *to)
{
    const char *failing = std::getenv("DEVCFG_SPY_LINK_FAILS");
    if (failing != nullptr && std::strcmp(failing, to) == 0) {
        errno = EPERM;
        return -1;
    }
    return next<int (*)(const char *, const char *)>("link")(from, to);
}

__attribute__((visibility("default"))) int openat(int dir, const char *path, int flags, ...)
{
    unsigned mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, unsigned);
        va_end(ap);
    }
    const auto real = next<int (*)(int, const char *, int, ...)>("openat");
    const char *created = std::getenv("DEVCFG_SPY_CREATED");
    if (created != nullptr && std::strcmp(created, path) == 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        const int other = real(dir, path, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (other >= 0) {
            close(other);
        }
    }
    const int fd = real(dir, path, flags, mode);
    const char *frees = std::getenv("DEVCFG_SPY_FREES_STDIN");
    if (fd > 0 && frees != nullptr && std::strcmp(frees, path) == 0) {
        g_stdin_freed = next<int (*)(int)>("close")(STDIN_FILENO) == 0;
    }
    return fd;
}

__attribute__((visibility("default"))) int close(int fd)
{
    const int result = next<int (*)(int)>("close")(fd);
    if (fd == STDIN_FILENO && g_stdin_freed) {
        g_stdin_freed = false;
        next<int (*)(int, const char *, int, ...)>("openat")(AT_FDCWD, "/dev/null", O_RDONLY);
    }
    return result;
}

}  // extern "C"
