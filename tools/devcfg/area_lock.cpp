#include "area_lock.h"

#include "commands.h"
#include "device.h"
#include "rpmb_ctl.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace devcfg_tool {

using devcfg_base::Error;
using devcfg_base::Result;

Result<> AreaLock::take(LockKind kind, int wait_seconds)
{
    // The node as the library opens it, so that whoever may use the device may lock it (and
    // under SELinux, the lock permission comes with the node's read and write permissions).
    node_.reset(open(RPMB_CTL_NODE, O_RDWR | O_CLOEXEC));
    if (!node_.ok()) {
        return Error{node_open_failure(errno), errno};
    }
    const int operation = (kind == LockKind::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    struct timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    // Polled: a blocking flock() would need a timer to end the wait. A signal that ends the
    // process (Ctrl-C) ends the wait at once.
    while (flock(node_.get(), operation) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return Error{std::string("cannot lock the control node ") + RPMB_CTL_NODE + ": " + std::strerror(errno), errno};
        }
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long waited_ms = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited_ms >= wait_seconds * 1000LL) {
            return Error{"another devcfg run holds the area (waited " + std::to_string(wait_seconds) + " s for its lock on " +
                         RPMB_CTL_NODE + "; --wait SECONDS waits longer)", EWOULDBLOCK};
        }
        const struct timespec pause = {0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return {};
}

int lock_area(AreaLock &lock, LockKind kind, const char *command, const Options &o)
{
    if (Result<> taken = lock.take(kind, o.wait_seconds); !taken.ok()) {
        return failed(std::string(command) + ": " + taken.error().message);
    }
    return 0;
}

}  // namespace devcfg_tool
