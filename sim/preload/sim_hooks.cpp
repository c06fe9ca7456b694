// libdevcfg_sim.so: a stand-in for the RPMB control driver behind /dev/qv_rpmb_ctl, loaded
// with LD_PRELOAD. The node hooks route open, ioctl and close on the control node here; each
// open is counted as a request of the process, each ioctl is answered by the simulated
// driver (node_core), whose area lives in the file named by DEVCFG_SIM_AREA (by default
// devcfg-area.bin in the current directory). Lines go to stderr, prefixed "devcfg_sim: ".
#include "node_core.h"
#include "file_io.h"
#include "node_hooks.h"
#include "printable.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>

namespace {

using node_hooks::real_close;
using node_hooks::real_open;

std::mutex g_mutex;

node_core::FaultPlan &fault_plan()
{
    static node_core::FaultPlan plan;
    return plan;
}

// The simulated node's descriptors and the request each was opened for.
std::map<int, node_core::Request> &open_nodes()
{
    static std::map<int, node_core::Request> nodes;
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
    std::string why;
    if (!fault_plan().parse(text, why)) {
        report("DEVCFG_SIM_FAULTS=\"" + std::string(text) + "\" refused: " + why + " " + node_core::kFaultsExpected);
        std::exit(2);
    }
}

// Sets errno and gives the ioctl's or open's result for `answer`, after printing its line.
int result_of(const node_core::Answer &answer)
{
    report(answer.line);
    if (answer.error != 0) {
        errno = answer.error;
        return -1;
    }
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
    std::lock_guard<std::mutex> lock(g_mutex);
    const node_core::Request request = fault_plan().begin();
    if (result_of(node_core::open(request)) != 0) {
        return -1;
    }
    // A real descriptor keeps the number unique and makes close-on-exec behave as asked.
    const int fd = real_open("/dev/null", O_RDWR | (flags & O_CLOEXEC), 0);
    if (fd < 0) {
        return -1;
    }
    open_nodes()[fd] = request;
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

int node_hooks::ioctl_node(int fd, unsigned long number, void *arg)
{
    node_core::Request request{};
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto node = open_nodes().find(fd);
        if (node == open_nodes().end()) {
            // Another thread closed it since the hook saw it open: the kernel would answer a
            // closed descriptor so, not serve it.
            errno = EBADF;
            return -1;
        }
        request = node->second;
    }
    return result_of(node_core::ioctl(request, number, static_cast<rpmb_ctl_request_t *>(arg), area_path(),
                                     RPMB_CTL_NODE));
}
