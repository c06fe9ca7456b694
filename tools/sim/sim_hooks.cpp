// The functions that the preload library puts in front of libc. Calls on the control node go
// to the simulated driver; every other path and descriptor goes to the real call unchanged.
// All the variants that <fcntl.h> and <sys/ioctl.h> may redirect a caller to are defined
// (_FILE_OFFSET_BITS=64, _TIME_BITS=64 on 32-bit ARM, _FORTIFY_SOURCE), which is why this file
// includes neither header.
#include "sim.h"

#include <cstdarg>
#include <cstring>
#include <dlfcn.h>

namespace {

// The next definition after this library: libc's, or a sanitizer's in front of it. A caller
// that reached a variant was linked against it, so the variant exists.
template <typename Fn>
Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using open_fn = int (*)(const char *, int, ...);
using open2_fn = int (*)(const char *, int);
using ioctl_fn = int (*)(int, unsigned long, ...);
using close_fn = int (*)(int);

bool is_node(const char *path) { return path != nullptr && std::strcmp(path, sim::kNodePath) == 0; }

int open_with(const char *name, const char *path, int flags, unsigned mode)
{
    if (is_node(path)) {
        return sim::node_open(flags);
    }
    return next<open_fn>(name)(path, flags, mode);
}

int open2_with(const char *name, const char *path, int flags)
{
    if (is_node(path)) {
        return sim::node_open(flags);
    }
    return next<open2_fn>(name)(path, flags);
}

int ioctl_with(const char *name, int fd, unsigned long request, void *arg)
{
    if (sim::is_node_fd(fd)) {
        return sim::node_ioctl(fd, request, arg);
    }
    return next<ioctl_fn>(name)(fd, request, arg);
}

unsigned mode_arg(int flags, va_list ap) { return sim::open_needs_mode(flags) ? va_arg(ap, unsigned) : 0U; }

}  // namespace

int sim::real_open(const char *path, int flags, unsigned mode)
{
    return next<open_fn>("open")(path, flags, mode);
}

int sim::real_close(int fd) { return next<close_fn>("close")(fd); }

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const unsigned mode = mode_arg(flags, ap);
    va_end(ap);
    return open_with("open", path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const unsigned mode = mode_arg(flags, ap);
    va_end(ap);
    return open_with("open64", path, flags, mode);
}

__attribute__((visibility("default"))) int __open_2(const char *path, int flags)
{
    return open2_with("__open_2", path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char *path, int flags)
{
    return open2_with("__open64_2", path, flags);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return ioctl_with("ioctl", fd, request, arg);
}

__attribute__((visibility("default"))) int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return ioctl_with("__ioctl_time64", fd, request, arg);
}

__attribute__((visibility("default"))) int close(int fd)
{
    if (sim::is_node_fd(fd)) {
        return sim::node_close(fd);
    }
    return sim::real_close(fd);
}

}  // extern "C"
