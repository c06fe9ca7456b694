// Stands in for open, ioctl and close in the test executable. Calls on the control node are
// answered by the fake driver and recorded; every other path and descriptor goes to the real
// call. All the variants that <fcntl.h> and <sys/ioctl.h> may redirect to are defined here,
// which is why this file includes neither header.
#include "device_double.h"
#include "open_flags.h"
#include "trace_internal.h"

#include <cstdarg>
#include <cstring>
#include <dlfcn.h>

namespace devcfg_test {
namespace {

constexpr unsigned long kRequestNumber = 0x2A761729UL;
constexpr uint32_t kCodeRead = 0x21560787U;
constexpr uint32_t kCodeWrite = 0x21560786U;
constexpr size_t kStatusOffset = 4;
constexpr size_t kDataOffset = 16;
constexpr int kMaxOpen = 8;

struct OpenNode {
    int fd;
    Response response;
};
OpenNode g_open[kMaxOpen];
int g_open_count;

OpenNode *find_node(int fd)
{
    for (int i = 0; i < g_open_count; ++i) {
        if (g_open[i].fd == fd) {
            return &g_open[i];
        }
    }
    return nullptr;
}

int open_node(const char *path, int flags)
{
    const Response response = next_response();
    Event *e = next_event(EventKind::open);
    if (e != nullptr) {
        std::strncpy(e->path, path, sizeof(e->path) - 1);
        e->flags = flags;
        e->fd = response.open_fails ? -1 : response.fd;
    }
    if (response.open_fails || g_open_count == kMaxOpen) {
        return -1;
    }
    g_open[g_open_count++] = OpenNode{response.fd, response};
    return response.fd;
}

int serve_request(OpenNode *node, unsigned long request, void *arg)
{
    Event *e = next_event(EventKind::ioctl);
    auto *record = static_cast<uint8_t *>(arg);
    if (e != nullptr) {
        e->fd = node->fd;
        e->request = request;
        std::memcpy(e->sent, record, kRequestSize);
    }
    const Response &r = node->response;
    if (request == kRequestNumber) {
        uint32_t code;
        std::memcpy(&code, record, sizeof(code));
        const bool ok = r.ioctl_result >= 0 && r.status >= 0;
        if (code == kCodeRead) {
            std::memcpy(record + kDataOffset, area(), kAreaSize);
        } else if (code == kCodeWrite && ok) {
            std::memcpy(area(), record + kDataOffset, kAreaSize);
        }
        std::memcpy(record + kStatusOffset, &r.status, sizeof(r.status));
    }
    return r.ioctl_result;
}

int close_node(OpenNode *node)
{
    Event *e = next_event(EventKind::close);
    if (e != nullptr) {
        e->fd = node->fd;
    }
    *node = g_open[--g_open_count];
    return 0;
}

template <typename Fn>
Fn real(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool is_node(const char *path) { return path != nullptr && std::strcmp(path, kNodePath) == 0; }

using open_fn = int (*)(const char *, int, ...);
using open2_fn = int (*)(const char *, int);
using ioctl_fn = int (*)(int, unsigned long, ...);
using close_fn = int (*)(int);

int open_with(const char *name, const char *path, int flags, unsigned mode)
{
    if (is_node(path)) {
        return open_node(path, flags);
    }
    return real<open_fn>(name)(path, flags, mode);
}

int ioctl_with(const char *name, int fd, unsigned long request, void *arg)
{
    if (OpenNode *node = find_node(fd)) {
        return serve_request(node, request, arg);
    }
    return real<ioctl_fn>(name)(fd, request, arg);
}

unsigned mode_arg(int flags, va_list ap)
{
    return open_needs_mode(flags) ? va_arg(ap, unsigned) : 0U;
}

}  // namespace

void reset_driver() { g_open_count = 0; }

int open_node_count() { return g_open_count; }

}  // namespace devcfg_test

using namespace devcfg_test;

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
    if (is_node(path)) {
        return open_node(path, flags);
    }
    return real<open2_fn>("__open_2")(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char *path, int flags)
{
    if (is_node(path)) {
        return open_node(path, flags);
    }
    return real<open2_fn>("__open64_2")(path, flags);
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
    if (OpenNode *node = find_node(fd)) {
        return close_node(node);
    }
    return real<close_fn>("close")(fd);
}

}  // extern "C"
