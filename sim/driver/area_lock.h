// The start of every request of the area store: the area path is examined without following
// it, and only when it may be used is the lock file beside it opened and locked. Internal to
// the simulated driver.
#ifndef DEVCFG_AREA_LOCK_H
#define DEVCFG_AREA_LOCK_H

#include "area_rules.h"
#include "unique_fd.h"

#include <string>
#include <sys/stat.h>

namespace sim_driver::area_store {

// An area whose lock this request holds, for the life of the object: closing `lock` releases it.
struct LockedArea {
    std::string path;
    // Whether the path named anything when the request began, and what lstat found there.
    bool exists;
    struct stat status;
    devcfg_base::unique_fd lock;
};

// Locks the area at `path` for `use`: an exclusive flock on PATH.lock, waited for no longer
// than kLockWaitSeconds and the front end's wait check allow. Where no lock file can be made
// (a read-only file system), a read takes a shared lock on the area file itself instead:
// nothing can replace it there, and a write is refused.
Result<LockedArea> lock_area(const std::string &path, Use use);

}  // namespace sim_driver::area_store

#endif
