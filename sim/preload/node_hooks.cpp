// The hooks themselves. This file includes neither <fcntl.h> nor <sys/ioctl.h>: their
// redirects would rename the definitions below.
#include "node_hooks.h"
#include "rpmb_ctl.h"

#include <cstdarg>
#include <cstring>
#include <dlfcn.h>

namespace {

// The next definition after these hooks: libc's, or a sanitizer's in front of it. A caller
// that reached a variant was linked against it, so the variant exists.
template <typename Fn>
Fn next(const char *name)
{
    // RTLD_NEXT starts the search after the object holding this code, so the hook does not find
    // itself and recurse. Fn must match the real signature, variadic or not, since the cast checks
    // nothing.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using open_fn = int (*)(const char *, int, ...);
using open2_fn = int (*)(const char *, int);
using ioctl_fn = int (*)(int, unsigned long, ...);
using close_fn = int (*)(int);

// Compares the text exactly: another spelling of the same path, or a link to it, goes to the real
// function. A null path does too.
bool is_node(const char *path) { return path != nullptr && std::strcmp(path, RPMB_CTL_NODE) == 0; }

int open_with(const char *name, const char *path, int flags, unsigned mode)
{
    if (is_node(path)) {
        return node_hooks::open_node(path, flags);
    }
    // The name keeps the variant the caller used, so an open64 is passed on to open64. A mode of 0
    // stands in when the flags call for none.
    return next<open_fn>(name)(path, flags, mode);
}

int open2_with(const char *name, const char *path, int flags)
{
    if (is_node(path)) {
        return node_hooks::open_node(path, flags);
    }
    return next<open2_fn>(name)(path, flags);
}

int ioctl_with(const char *name, int fd, unsigned long request, void *arg)
{
    // An ioctl carries no path, so the descriptor alone decides; it must have been recorded as the
    // node's when it was opened.
    if (node_hooks::is_node_fd(fd)) {
        return node_hooks::ioctl_node(fd, request, arg);
    }
    return next<ioctl_fn>(name)(fd, request, arg);
}

// Reading an argument that was not passed is undefined, so the mode is fetched only when the flags
// say there is one. After this call the caller may only use va_end on its list.
unsigned mode_arg(int flags, va_list ap) { return node_hooks::open_needs_mode(flags) ? va_arg(ap, unsigned) : 0U; }

}  // namespace

int node_hooks::real_open(const char *path, int flags, unsigned mode)
{
    // Goes past the hook below, so a caller inside the simulator can open a file, even at the
    // node's path, without landing in open_node() again.
    return next<open_fn>("open")(path, flags, mode);
}

int node_hooks::real_close(int fd) { return next<close_fn>("close")(fd); }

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
    // Node descriptors must go through close_node(), or a later file given the same number could
    // still be taken for the node.
    if (node_hooks::is_node_fd(fd)) {
        return node_hooks::close_node(fd);
    }
    return node_hooks::real_close(fd);
}

}  // extern "C"
