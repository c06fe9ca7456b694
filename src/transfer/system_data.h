// The library's one contact with the device: the process-wide image of the storage area, the
// request record of the RPMB control driver, and the transfer that moves the whole area
// between the two. Internal to the library; the slot operations include it.
#ifndef CFGDEVPARAM_SYSTEM_DATA_H
#define CFGDEVPARAM_SYSTEM_DATA_H

#include "cfgdevparam.h"
#include "rpmb_ctl.h"

#include <cstddef>
#include <cstdint>

// The image is the driver's area, byte for byte.
static_assert(DEVCFG_IMAGE_SIZE == RPMB_CTL_AREA_SIZE, "image size");

// `cmd` values of do_system_data.
constexpr int SYSTEM_DATA_READ = 0;   // device to devcfg_image
constexpr int SYSTEM_DATA_WRITE = 1;  // devcfg_image to device

// The image of the storage area: slot k at byte offset DEVCFG_BLOCK_SIZE * k. Zero until the
// first successful read; replaced whole by every successful read.
extern uint8_t devcfg_image[DEVCFG_IMAGE_SIZE];

// The last request as sent and as the driver left it. Rebuilt from zero by every transfer.
extern rpmb_ctl_request_t rpmb_ctl_request;

// Moves the whole area: SYSTEM_DATA_READ fills devcfg_image from the device, SYSTEM_DATA_WRITE
// sends devcfg_image to it. Returns the driver's ioctl result (0 or more) on success and -1 on
// every failure. Writes exactly one log line.
int do_system_data(int cmd);

// Replaces the `length` bytes of devcfg_image at byte `offset` with `bytes` (which must lie
// inside the image), then sends the image: the same request, result and line as
// do_system_data(SYSTEM_DATA_WRITE). Right after a successful read, whose area the request
// record still holds, only the replaced bytes are placed into the record; otherwise the whole
// image is copied in. Nothing else may change the image between that read and this call.
int send_image_replacing(size_t offset, const uint8_t *bytes, size_t length);

#endif  // CFGDEVPARAM_SYSTEM_DATA_H
