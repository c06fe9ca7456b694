// devcfg-node's command line: its options, the usage made from their table, and what they
// give the session.
#ifndef DEVCFG_NODE_OPTIONS_H
#define DEVCFG_NODE_OPTIONS_H

#include "sim_driver.h"

#include <string>
#include <sys/types.h>

namespace devcfg_node {

struct Options {
    std::string area = "devcfg-area.bin";
    std::string name = "qv_rpmb_ctl";
    mode_t mode = 0600;
    uid_t owner = 0;
    gid_t group = 0;
    std::string owner_name = "root";
    std::string group_name = "root";
    sim_driver::FaultPlan faults;
    bool foreground = false;
    bool verbose = false;
};

// The usage, as --help prints it.
std::string usage();

// Reads the command line into `options`, the area path made absolute (the daemon serves from
// "/"). --help and --version print and exit 0; a bad option or operand is said in one line
// and exits 2; a current folder that cannot be found exits 1.
void parse_options(int argc, char **argv, Options &options);

}  // namespace devcfg_node

#endif
