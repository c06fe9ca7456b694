// The fake control driver behind the node hooks of the test executable, with all of its state:
// the stored area, the queue of answers, and the descriptors it has handed out. Calls on the
// control node are answered here and recorded in the trace; every other path and descriptor
// goes to the real call.
#include "device_double.h"
#include "node_hooks.h"
#include "trace_internal.h"

#include <cerrno>
#include <cstring>

namespace devcfg_test {
namespace {

constexpr unsigned long kRequestNumber = 0x2A761729UL;
constexpr uint32_t kCodeRead = 0x21560787U;
constexpr uint32_t kCodeWrite = 0x21560786U;
constexpr size_t kStatusOffset = 4;
constexpr size_t kReservedOffset = 12;
constexpr size_t kDataOffset = 16;
constexpr int kMaxOpen = 8;
constexpr int kMaxClosed = 8;
constexpr size_t kMaxResponses = 16;

uint8_t g_area[kAreaSize];

Response g_queue[kMaxResponses];
size_t g_queued;
size_t g_next;
Response g_default;

struct OpenNode {
    int fd;
    Response response;
};
OpenNode g_open[kMaxOpen];
int g_open_count;

// Descriptor numbers the driver handed out and that have been closed since; a close of one of
// them is a repeated close. Opening the number again takes it off the list.
int g_closed[kMaxClosed];
int g_closed_count;
int g_repeated_closes;

int closed_index(int fd)
{
    for (int i = 0; i < g_closed_count; ++i) {
        if (g_closed[i] == fd) {
            return i;
        }
    }
    return -1;
}

Response next_response() { return g_next < g_queued ? g_queue[g_next++] : g_default; }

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
        copy_text(e->path, path);
        e->flags = flags;
        e->fd = response.open_fails ? -1 : response.fd;
    }
    if (response.open_fails || g_open_count == kMaxOpen) {
        errno = ENOENT;
        return -1;
    }
    const int reopened = closed_index(response.fd);
    if (reopened >= 0) {
        g_closed[reopened] = g_closed[--g_closed_count];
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
            std::memcpy(record + kDataOffset, g_area, kAreaSize);
        } else if (code == kCodeWrite && ok) {
            std::memcpy(g_area, record + kDataOffset, kAreaSize);
        }
        std::memcpy(record + kStatusOffset, &r.status, sizeof(r.status));
        if (r.reserved != 0) {
            std::memcpy(record + kReservedOffset, &r.reserved, sizeof(r.reserved));
        }
    }
    return r.ioctl_result;
}

int close_node(int fd)
{
    Event *e = next_event(EventKind::close);
    if (e != nullptr) {
        e->fd = fd;
    }
    OpenNode *node = find_node(fd);
    if (node == nullptr) {
        if (e != nullptr) {
            e->repeated = true;
        }
        ++g_repeated_closes;
        errno = EBADF;
        return -1;
    }
    *node = g_open[--g_open_count];
    if (closed_index(fd) < 0) {
        if (g_closed_count == kMaxClosed) {
            mark_overflow();
        } else {
            g_closed[g_closed_count++] = fd;
        }
    }
    return 0;
}

}  // namespace

void reset()
{
    reset_trace();
    std::memset(g_area, 0, sizeof(g_area));
    g_queued = 0;
    g_next = 0;
    g_default = Response{};
    g_open_count = 0;
    g_closed_count = 0;
    g_repeated_closes = 0;
}

void queue_response(const Response &response)
{
    if (g_queued < kMaxResponses) {
        g_queue[g_queued++] = response;
    } else {
        mark_overflow();
    }
}

void set_default_response(const Response &response) { g_default = response; }

uint8_t *area() { return g_area; }

int open_node_count() { return g_open_count; }

int repeated_close_count() { return g_repeated_closes; }

}  // namespace devcfg_test

int node_hooks::open_node(const char *path, int flags) { return devcfg_test::open_node(path, flags); }

bool node_hooks::is_node_fd(int fd)
{
    return devcfg_test::find_node(fd) != nullptr || devcfg_test::closed_index(fd) >= 0;
}

int node_hooks::ioctl_node(int fd, unsigned long request, void *arg)
{
    devcfg_test::OpenNode *node = devcfg_test::find_node(fd);
    if (node == nullptr) {  // a descriptor the driver has seen closed
        errno = EBADF;
        return -1;
    }
    return devcfg_test::serve_request(node, request, arg);
}

int node_hooks::close_node(int fd) { return devcfg_test::close_node(fd); }
