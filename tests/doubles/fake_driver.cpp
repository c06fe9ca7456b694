// The fake control driver behind the node hooks of the test executable: calls on the control
// node are answered here and recorded in the trace; every other path and descriptor goes to
// the real call.
#include "device_double.h"
#include "node_hooks.h"
#include "trace_internal.h"

#include <cstring>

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

}  // namespace

void reset_driver() { g_open_count = 0; }

int open_node_count() { return g_open_count; }

}  // namespace devcfg_test

int node_hooks::open_node(const char *path, int flags) { return devcfg_test::open_node(path, flags); }

bool node_hooks::is_node_fd(int fd) { return devcfg_test::find_node(fd) != nullptr; }

int node_hooks::ioctl_node(int fd, unsigned long request, void *arg)
{
    return devcfg_test::serve_request(devcfg_test::find_node(fd), request, arg);
}

int node_hooks::close_node(int fd) { return devcfg_test::close_node(devcfg_test::find_node(fd)); }
