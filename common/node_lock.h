// The lock on the control node that keeps the area's users from undoing each other's writes,
// taken in one place for every program of the tree that takes it (devcfg, the probes that hold
// it in the tests, scripts/vm through area_probe). It is two locks on one descriptor of the
// node, taken in this order:
//
//   1. a writer marks that it waits: a shared record lock (fcntl F_OFD_SETLK, F_RDLCK) on
//      byte 0 of the node, held while it waits for the lock and dropped once it has it;
//   2. the lock itself: flock(2), exclusive for a writer, shared for a reader.
//
// A reader takes no mark: before each try of its shared flock it asks (F_OFD_GETLK) whether a
// writer's mark is there, and while one is, it does not try. So a writer waits only for the
// readers that were in already, and readers that come after it wait behind it; the flock alone
// prefers nobody, and a stream of readers could keep a writer out for as long as it lasts.
// Both locks belong to the descriptor's open file: closing it, or the end of the process,
// releases them. A program that takes the flock alone (flock(1), an older program) is kept
// apart as before, only not ordered: its reads are not held back by a waiting writer. Where
// the node takes no record locks, the flock alone is taken.
#ifndef DEVCFG_NODE_LOCK_H
#define DEVCFG_NODE_LOCK_H

#include "result.h"

namespace node_lock {

enum class Kind { shared, exclusive };

// What kept the lock from being had in time: another holder of the flock, shared or exclusive,
// or (for a reader) a writer that waits for it.
enum class Holder { none, shared, exclusive, writer_waiting };

// Takes the lock of `kind` on `fd`, a descriptor of the node open for reading, trying for at
// most `wait_ms` milliseconds (0: once). Polled every 2 ms, so that a signal that ends the
// process ends the wait at once. When it is not had in time, the error's code is EWOULDBLOCK
// and `holder` says what held it; another failure of flock() has its errno.
devcfg_base::Result<> take(int fd, Kind kind, long long wait_ms, Holder *holder);

}  // namespace node_lock

#endif
