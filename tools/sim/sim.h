// libdevcfg_sim.so: a stand-in for the RPMB control driver behind /dev/qv_rpmb_ctl, loaded
// with LD_PRELOAD. The hooks (sim_hooks.cpp) route open, ioctl and close on the control node
// here; the area itself lives in an ordinary file (sim_area.cpp).
#ifndef DEVCFG_SIM_H
#define DEVCFG_SIM_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

constexpr const char *kNodePath = "/dev/qv_rpmb_ctl";
constexpr size_t kAreaSize = 2048;

// The driver's request number and the record it is given, as the driver defines them.
constexpr unsigned long kRequestNumber = 0x2A761729UL;
constexpr uint32_t kCodeRead = 0x21560787U;
constexpr uint32_t kCodeWrite = 0x21560786U;
constexpr uint32_t kMagic = 0x53454E53U;

struct Request {
    uint32_t code;
    int32_t status;
    uint32_t magic;
    uint32_t reserved;
    uint8_t data[kAreaSize];
};
static_assert(sizeof(Request) == 2064, "request record size");
static_assert(offsetof(Request, status) == 4, "status offset");
static_assert(offsetof(Request, magic) == 8, "magic offset");
static_assert(offsetof(Request, data) == 16, "data offset");

// The libc functions behind the hooks, for the simulator's own files and descriptors.
int real_open(const char *path, int flags, unsigned mode);
int real_close(int fd);

// The control node (sim_node.cpp). node_open returns a descriptor or -1 with errno set;
// node_ioctl and node_close act on descriptors for which is_node_fd is true.
bool is_node_fd(int fd);
int node_open(int flags);
int node_ioctl(int fd, unsigned long request, void *arg);
int node_close(int fd);
bool open_needs_mode(int flags);

// The stored area (sim_area.cpp): the file named by DEVCFG_SIM_AREA, by default
// devcfg-area.bin in the current directory. Both hold an exclusive lock while they work, and
// both print one line to stderr and return false when they fail.
bool load_area(uint8_t *out);
bool store_area(const uint8_t *in);

// One line on stderr, prefixed with "devcfg_sim: ".
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sim

#endif
