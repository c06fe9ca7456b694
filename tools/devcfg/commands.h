// The commands of devcfg. Each returns the exit status and has printed its message when it is
// not 0.
#ifndef DEVCFG_TOOL_COMMANDS_H
#define DEVCFG_TOOL_COMMANDS_H

#include "area_lock.h"
#include "failures.h"

#include <cstdint>
#include <string>
#include <vector>

namespace devcfg_tool {

struct Options {
    int verbosity = 0;  // -v: 1, -vv: 2
    bool quiet = false;
    bool has_wait = false;
    int wait_seconds = kDefaultLockWaitSeconds;  // --wait SECONDS
    bool json = false;
    bool long_form = false;  // read -l, list -l
    bool no_empty = false;   // list --no-empty, decode --no-empty
    bool force = false;
    bool dry_run = false;
    bool has_output = false;
    std::string output;  // -o FILE
    bool help = false;
    bool version = false;
    std::vector<std::string> args;  // the command and its operands
};

// Slot commands, through the library's exported read_dev_params and write_dev_params.
int cmd_read(const Options &o);
int cmd_write(const Options &o);

// Whole-area commands, through the library's transfer and codec.
int cmd_list(const Options &o);
int cmd_dump(const Options &o);
int cmd_restore(const Options &o);
int cmd_erase(const Options &o);
int cmd_decode(const Options &o);
int cmd_encode(const Options &o);
int cmd_apply(const Options &o);
int cmd_export(const Options &o);

// write name:NAME: `block` into the one slot that holds NAME, found in the area that is sent
// back, under the exclusive lock (a whole-area send, as erase makes).
int write_by_name(const Options &o, const std::string &name, const uint8_t *block);

}  // namespace devcfg_tool

#endif
