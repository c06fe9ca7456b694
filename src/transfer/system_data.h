// The library's one contact with the device: the process-wide image of the storage area, the
// request record of the RPMB control driver, and the transfer that moves the whole area
// between the two. Internal to the library; the slot operations include it.
#ifndef CFGDEVPARAM_SYSTEM_DATA_H
#define CFGDEVPARAM_SYSTEM_DATA_H

#include "cfgdevparam.h"

#include <cstddef>
#include <cstdint>

// `cmd` values of do_system_data.
constexpr int SYSTEM_DATA_READ = 0;   // device to devcfg_image
constexpr int SYSTEM_DATA_WRITE = 1;  // devcfg_image to device

// The control node and its request number. The number is the driver's own; it is not
// composed from a size or a direction.
constexpr const char *RPMB_CTL_NODE = "/dev/qv_rpmb_ctl";
constexpr unsigned long RPMB_CTL_IOCTL = 0x2A761729UL;

// Request codes and the signature of every request.
constexpr uint32_t RPMB_CTL_CODE_READ = 0x21560787U;
constexpr uint32_t RPMB_CTL_CODE_WRITE = 0x21560786U;
constexpr uint32_t RPMB_CTL_MAGIC = 0x53454E53U;  // bytes "SNES" in memory on little-endian

// The record handed to the driver: a 16-byte header of native-order 32-bit words, then the
// whole area. The driver reads and writes it in place.
struct rpmb_ctl_request_t {
    uint32_t code;
    int32_t status;  // sent as 0; negative when the driver reports a failure
    uint32_t magic;
    uint32_t reserved;  // always 0
    uint8_t data[DEVCFG_IMAGE_SIZE];
};

static_assert(sizeof(rpmb_ctl_request_t) == 2064, "request record size");
static_assert(offsetof(rpmb_ctl_request_t, code) == 0, "code offset");
static_assert(offsetof(rpmb_ctl_request_t, status) == 4, "status offset");
static_assert(offsetof(rpmb_ctl_request_t, magic) == 8, "magic offset");
static_assert(offsetof(rpmb_ctl_request_t, reserved) == 12, "reserved offset");
static_assert(offsetof(rpmb_ctl_request_t, data) == 16, "data offset");
static_assert(DEVCFG_IMAGE_SIZE == 2048, "image size");

// The image of the storage area: slot k at byte offset DEVCFG_BLOCK_SIZE * k. Zero until the
// first successful read; replaced whole by every successful read.
extern uint8_t devcfg_image[DEVCFG_IMAGE_SIZE];

// The last request as sent and as the driver left it. Rebuilt from zero by every transfer.
extern rpmb_ctl_request_t rpmb_ctl_request;

// Moves the whole area: SYSTEM_DATA_READ fills devcfg_image from the device, SYSTEM_DATA_WRITE
// sends devcfg_image to it. Returns the driver's ioctl result (0 or more) on success and -1 on
// every failure. Writes exactly one log line.
int do_system_data(int cmd);

#endif  // CFGDEVPARAM_SYSTEM_DATA_H
