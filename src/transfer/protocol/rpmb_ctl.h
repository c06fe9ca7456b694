// The interface of the RPMB control driver: its node, its request number and the request
// record it is handed, one per ioctl. The library's transfer, devcfg's whole-area transfer, the
// simulated driver, the probes and the benchmark all speak it from here; it needs nothing of
// the library.
#ifndef CFGDEVPARAM_RPMB_CTL_H
#define CFGDEVPARAM_RPMB_CTL_H

#include <cstddef>
#include <cstdint>

// The control node and its request number. The number is the driver's own; it is not
// composed from a size or a direction.
constexpr const char *RPMB_CTL_NODE = "/dev/qv_rpmb_ctl";
constexpr unsigned long RPMB_CTL_IOCTL = 0x2A761729UL;

// Request codes and the signature of every request.
constexpr uint32_t RPMB_CTL_CODE_READ = 0x21560787U;
constexpr uint32_t RPMB_CTL_CODE_WRITE = 0x21560786U;
constexpr uint32_t RPMB_CTL_MAGIC = 0x53454E53U;  // bytes "SNES" in memory on little-endian

// The size of the area, which every request carries whole.
constexpr size_t RPMB_CTL_AREA_SIZE = 2048;

// The record handed to the driver: a 16-byte header of native-order 32-bit words, then the
// whole area. The driver reads and writes it in place.
struct rpmb_ctl_request_t {
    uint32_t code;
    int32_t status;  // sent as 0; negative when the driver reports a failure
    uint32_t magic;
    uint32_t reserved;  // always 0
    uint8_t data[RPMB_CTL_AREA_SIZE];
};

static_assert(sizeof(rpmb_ctl_request_t) == 2064, "request record size");
static_assert(offsetof(rpmb_ctl_request_t, code) == 0, "code offset");
static_assert(offsetof(rpmb_ctl_request_t, status) == 4, "status offset");
static_assert(offsetof(rpmb_ctl_request_t, magic) == 8, "magic offset");
static_assert(offsetof(rpmb_ctl_request_t, reserved) == 12, "reserved offset");
static_assert(offsetof(rpmb_ctl_request_t, data) == 16, "data offset");

#endif  // CFGDEVPARAM_RPMB_CTL_H
