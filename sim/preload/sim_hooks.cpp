// libdevcfg_sim.so: a stand-in for the RPMB control driver behind /dev/qv_rpmb_ctl, loaded
// with LD_PRELOAD. The node hooks route open, ioctl and close on the control node here; each
// open is counted as a request of the process, each ioctl is answered by the simulated
// driver (sim_driver), whose area lives in the file named by DEVCFG_SIM_AREA (by default
// devcfg-area.bin in the current directory) when the node was opened. Lines go to stderr,
// prefixed "devcfg_sim: ".
//
// A descriptor of the node is a descriptor of the node's own file beside the area (AREA.node,
// see area_store.h), opened with the caller's flags: so a lock a caller takes on it, by flock()
// or fcntl(), in this process or in a program it starts with the descriptor, locks this area's
// node alone, as on a device. A request fails while a descriptor of the node in the process
// is one of a node file that was since removed or replaced: the lock it may hold keeps nobody
// out any more.
#include "area_store.h"
#include "sim_driver.h"
#include "file_io.h"
#include "node_hooks.h"
#include "printable.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using node_hooks::real_close;
using node_hooks::real_open;

std::mutex g_mutex;

sim_driver::FaultPlan &fault_plan()
{
    static sim_driver::FaultPlan plan;
    return plan;
}

// A descriptor of the simulated node: the request it was opened for, its area, and what
// fstat found on it when it was opened.
struct OpenNode {
    sim_driver::Request request;
    std::string area;
    struct stat node;
};

// The simulated node's descriptors.
std::map<int, OpenNode> &open_nodes()
{
    static std::map<int, OpenNode> nodes;
    return nodes;
}

// One line on stderr, cut at 1023 bytes (a line may echo a long value from the environment),
// every byte outside printable ASCII of it as \xHH (an ESC of DEVCFG_SIM_AREA never reaches
// the terminal).
void report(const std::string &line)
{
    if (!line.empty()) {
        std::fprintf(stderr, "devcfg_sim: %.1023s\n", printable_text::printable(line).c_str());
    }
}

std::string area_path()
{
    const char *path = std::getenv("DEVCFG_SIM_AREA");
    return path != nullptr && *path != '\0' ? path : "devcfg-area.bin";
}

// Makes sure descriptors 0-2 are open, then reads the fault plan, when the library is loaded.
// A plan that cannot be read ends the process: running on without the faults the user asked for would make their test pass or
// fail for the wrong reason.
__attribute__((constructor)) void read_fault_plan()
{
    // Its lines go to descriptor 2: with stderr closed, that would be the next file opened
    // (the node, the area file).
    file_io::open_standard_descriptors(real_open);
    const char *text = std::getenv("DEVCFG_SIM_FAULTS");
    if (text == nullptr || *text == '\0') {
        return;
    }
    const devcfg_base::Result<> parsed = fault_plan().parse(text);
    if (!parsed.ok()) {
        report("DEVCFG_SIM_FAULTS=\"" + std::string(text) + "\" refused: " + parsed.error().message + " " +
               sim_driver::kFaultsExpected);
        std::exit(2);
    }
}

// Sets errno and gives the ioctl's or open's result for the driver's answer, after printing
// its line.
int result_of(const devcfg_base::Result<std::string> &answer)
{
    if (!answer.ok()) {
        report(answer.error().message);
        errno = answer.error().code;
        return -1;
    }
    report(*answer);
    return 0;
}

}  // namespace

bool node_hooks::is_node_fd(int fd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return open_nodes().count(fd) != 0;
}

int node_hooks::open_node(const char *, int flags)
{
    const sim_driver::Request request = fault_plan().begin();
    if (result_of(sim_driver::open(request)) != 0) {
        return -1;
    }
    // Not under g_mutex: a descriptor the store closes goes through the close hook, which takes
    // it.
    const std::string area = area_path();
    devcfg_base::Result<devcfg_base::unique_fd> node = sim_driver::area_store::open_node(area, flags & O_ACCMODE);
    if (!node.ok()) {
        report(node.error().message);
        errno = node.error().code;
        return -1;
    }
    const int fd = node->release();
    struct stat st {};
    fstat(fd, &st);  // of a descriptor just opened and examined
    if ((flags & O_CLOEXEC) == 0) {
        fcntl(fd, F_SETFD, 0);  // the store opens its files close-on-exec
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    open_nodes()[fd] = {request, area, st};
    return fd;
}

int node_hooks::close_node(int fd)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        open_nodes().erase(fd);
    }
    return real_close(fd);
}

namespace {

// The driver copies the caller's record in and back out, and answers EFAULT where it cannot,
// before the area is touched. Here the record is the caller's own memory, which sim_driver
// would read, store from and only then fault on when it writes the status: so the record goes
// once through a pipe and back into itself (its bytes unchanged), which the kernel refuses
// with EFAULT where the memory cannot be read or written. Where no pipe can be had, the
// request is served as it is.
bool record_reachable(void *record)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return true;
    }
    const auto size = static_cast<ssize_t>(sizeof(rpmb_ctl_request_t));
    const bool reachable = write(ends[1], record, sizeof(rpmb_ctl_request_t)) == size &&
                           read(ends[0], record, sizeof(rpmb_ctl_request_t)) == size;
    real_close(ends[0]);
    real_close(ends[1]);
    return reachable;
}

// Whether each descriptor of the node of `area` in this process is still one of its node
// file; the first that is not says so.
devcfg_base::Result<> nodes_current(const std::vector<struct stat> &nodes, const std::string &area)
{
    for (const struct stat &node : nodes) {
        const devcfg_base::Result<> current = sim_driver::area_store::node_is_current(area, node);
        if (!current.ok()) {
            return current;
        }
    }
    return {};
}

}  // namespace

int node_hooks::ioctl_node(int fd, unsigned long number, void *arg)
{
    // The caller's record first, as the driver copies it in; then the descriptor, which
    // another thread may have closed since the hook saw it open.
    if (number == RPMB_CTL_IOCTL && arg != nullptr && !record_reachable(arg)) {
        errno = EFAULT;
        return -1;
    }
    sim_driver::Request request{};
    std::string area;
    std::vector<struct stat> nodes;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto node = open_nodes().find(fd);
        if (node == open_nodes().end()) {
            // The kernel answers a closed descriptor so; it would not serve it.
            errno = EBADF;
            return -1;
        }
        request = node->second.request;
        area = node->second.area;
        for (const auto &open : open_nodes()) {
            if (open.second.area == area) {
                nodes.push_back(open.second.node);
            }
        }
    }
    const devcfg_base::Result<> current = nodes_current(nodes, area);
    if (!current.ok()) {
        report(current.error().message);
        errno = current.error().code;
        return -1;
    }
    return result_of(sim_driver::ioctl(request, number, static_cast<rpmb_ctl_request_t *>(arg), area, RPMB_CTL_NODE));
}
