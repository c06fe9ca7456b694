#include "area_lock.h"

#include "commands.h"
#include "device.h"
#include "rpmb_ctl.h"

#include "node_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    node_lock::Holder holder = node_lock::Holder::none;
    const Result<> taken = node_lock::take(node_.get(), kind, wait_seconds * 1000LL, &holder);
    if (taken.ok()) {
        return {};
    }
    const int error_number = taken.error().code;
    if (error_number != EWOULDBLOCK) {
        return Error{std::string("cannot lock the control node ") + RPMB_CTL_NODE + ": " + taken.error().message, error_number};
    }
    const std::string waited =
        "waited " + std::to_string(wait_seconds) + " s for it on " + RPMB_CTL_NODE + "; --wait SECONDS waits longer)";
    if (holder == node_lock::Holder::writer_waiting) {
        return Error{"another program waits for the area's lock to change the area, and reads wait behind it (" + waited, error_number};
    }
    return Error{std::string("another program holds the area's lock (") + (holder == node_lock::Holder::shared ? "shared" : "exclusive") +
                     "; " + waited,
                 error_number};
}

int lock_area(AreaLock &lock, LockKind kind, const char *command, const Options &o)
{
    if (Result<> taken = lock.take(kind, o.wait_seconds); !taken.ok()) {
        return failed(std::string(command) + ": " + taken.error().message);
    }
    return 0;
}

}  // namespace devcfg_tool
