// libdevcfg_sim.so: a stand-in for the RPMB control driver behind /dev/qv_rpmb_ctl, loaded
// with LD_PRELOAD. The node hooks route open, ioctl and close on the control node to
// sim_node.cpp; the area itself lives in an ordinary file (sim_area.cpp).
#ifndef DEVCFG_SIM_H
#define DEVCFG_SIM_H

#include "node_hooks.h"
#include "rpmb_ctl.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

constexpr size_t kAreaSize = DEVCFG_IMAGE_SIZE;

// The libc functions behind the hooks, for the simulator's own files and descriptors.
using node_hooks::real_close;
using node_hooks::real_open;

// The stored area (sim_area.cpp): the file named by DEVCFG_SIM_AREA, by default
// devcfg-area.bin in the current directory. Both hold an exclusive lock while they work, and
// both print one line to stderr and return false when they fail.
bool load_area(uint8_t *out);
bool store_area(const uint8_t *in);

// One line on stderr, prefixed with "devcfg_sim: ".
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sim

#endif
