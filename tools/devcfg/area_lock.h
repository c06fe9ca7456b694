// The lock that keeps devcfg runs on one node from interleaving. The library takes no lock
// (a write fetches the area and sends it back whole, so two processes that write at once can
// undo each other); devcfg holds the node's lock (common/node_lock.h: an advisory flock() on a
// descriptor of the control node, with a writer's mark that keeps new readers behind a waiting
// writer) from its first fetch to its last verification: exclusive for the commands that send
// the area, shared for those that only fetch it. Any program may take the same lock the same
// way (see examples/lock), and one that does not is not stopped by it.
#ifndef DEVCFG_TOOL_AREA_LOCK_H
#define DEVCFG_TOOL_AREA_LOCK_H

#include "node_lock.h"
#include "result.h"
#include "unique_fd.h"

namespace devcfg_tool {

// How long a run waits for the lock by default, and at most (--wait SECONDS).
constexpr int kDefaultLockWaitSeconds = 5;
constexpr int kMaxLockWaitSeconds = 3600;

using LockKind = node_lock::Kind;

// Holds the lock for its lifetime: the node stays open, and closing it releases the lock.
class AreaLock {
public:
    // Opens the node and takes the lock, waiting at most `wait_seconds` while another program
    // holds it (or, for a shared lock, waits for it to change the area). Fails when the node
    // cannot be opened (as a transfer says it), or the lock was not had in time (saying what
    // held it).
    devcfg_base::Result<> take(LockKind kind, int wait_seconds);

    // The descriptor of the node that holds the lock.
    int node() const { return node_.get(); }

private:
    devcfg_base::unique_fd node_;
};

// Takes `lock` for `command` ("write") with the wait of `o`; 0, or kExitFailed after the line
// that says why.
struct Options;
int lock_area(AreaLock &lock, LockKind kind, const char *command, const Options &o);

}  // namespace devcfg_tool

#endif
