// devcfg-node's CUSE session: the node made, served and removed.
#ifndef DEVCFG_NODE_CUSE_SESSION_H
#define DEVCFG_NODE_CUSE_SESSION_H

#include "node_options.h"

namespace devcfg_node {

constexpr const char *kCuse = "/dev/cuse";

// Starts the session on /dev/cuse for the node /dev/NAME of `options`, writes the process id
// and a newline to `ready_fd` once the node is ready (then puts /dev/null there), and serves
// until a stop signal or the end of the session. Returns the exit status: 0 when stopped by a
// signal, 1 when the session could not start or ended otherwise (a line on stderr says why).
int run_session(Options &options, int ready_fd);

}  // namespace devcfg_node

#endif
