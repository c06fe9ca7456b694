// libdevcfg_sim.so: a stand-in for the RPMB control driver behind /dev/qv_rpmb_ctl, loaded
// with LD_PRELOAD. The node hooks route open, ioctl and close on the control node here; each
// open is counted as a request of the process, each ioctl is answered by the simulated
// driver (sim_driver), whose area lives in the file named by DEVCFG_SIM_AREA (by default
// devcfg-area.bin in the current directory). Lines go to stderr, prefixed "devcfg_sim: ".
//
// flock() on a descriptor of the node locks this area's node alone, as flock() on a device's
// node locks that device (devcfg holds such a lock from its first request to its last): the
// lock is taken on the node's own file beside the area (AREA.node, empty), opened at the first
// flock() of the descriptor and closed with it. The store's lock file is not it: the store
// locks that for each request, and a process holding the node's lock makes requests too.
// Where the node's file cannot be had, the lock is on the descriptor itself, /dev/null's,
// which every area shares.
#include "area_store.h"
#include "sim_driver.h"
#include "file_io.h"
#include "node_hooks.h"
#include "printable.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <string>

namespace {

using node_hooks::real_close;
using node_hooks::real_open;

std::mutex g_mutex;

sim_driver::FaultPlan &fault_plan()
{
    static sim_driver::FaultPlan plan;
    return plan;
}

// A descriptor of the simulated node: the request it was opened for, and the node's file once
// a flock() opened it.
struct OpenNode {
    sim_driver::Request request;
    int lock_fd;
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

// Opens AREA.node by the area store's rules (open_node), or -1 when it cannot be had, saying
// why when the file there may not be used (a refused area is said by each request on it). Called
// without g_mutex held: a descriptor the store closes goes through the close hook, which
// takes it.
int open_node_file()
{
    devcfg_base::Result<devcfg_base::unique_fd> opened = sim_driver::area_store::open_node(area_path(), O_RDONLY);
    if (!opened.ok()) {
        // A node file that cannot be opened or made falls back without a word.
        if (opened.error().message.rfind("node file ", 0) == 0) {
            report(opened.error().message + "; the node's lock is shared with every other area");
        }
        return -1;
    }
    return opened->release();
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
    std::lock_guard<std::mutex> lock(g_mutex);
    const sim_driver::Request request = fault_plan().begin();
    if (result_of(sim_driver::open(request)) != 0) {
        return -1;
    }
    // A real descriptor keeps the number unique and makes close-on-exec behave as asked.
    const int fd = real_open("/dev/null", O_RDWR | (flags & O_CLOEXEC), 0);
    if (fd < 0) {
        return -1;
    }
    open_nodes()[fd] = {request, -1};
    return fd;
}

int node_hooks::close_node(int fd)
{
    int lock_fd = -1;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto node = open_nodes().find(fd);
        if (node != open_nodes().end()) {
            lock_fd = node->second.lock_fd;
            open_nodes().erase(node);
        }
    }
    if (lock_fd >= 0) {
        real_close(lock_fd);  // releases the node's lock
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

}  // namespace

int node_hooks::ioctl_node(int fd, unsigned long number, void *arg)
{
    sim_driver::Request request{};
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto node = open_nodes().find(fd);
        if (node == open_nodes().end()) {
            // Another thread closed it since the hook saw it open: the kernel would answer a
            // closed descriptor so, not serve it.
            errno = EBADF;
            return -1;
        }
        request = node->second.request;
    }
    if (number == RPMB_CTL_IOCTL && arg != nullptr && !record_reachable(arg)) {
        errno = EFAULT;
        return -1;
    }
    return result_of(sim_driver::ioctl(request, number, static_cast<rpmb_ctl_request_t *>(arg), area_path(),
                                     RPMB_CTL_NODE));
}

namespace {

using flock_fn = int (*)(int, int);

int real_flock(int fd, int operation)
{
    return reinterpret_cast<flock_fn>(dlsym(RTLD_NEXT, "flock"))(fd, operation);
}

// The descriptor that carries the lock of the node descriptor `fd`: the node's file, opened at
// its first flock(), or `fd` itself where that file cannot be had. -1 when `fd` is no node.
int node_lock_fd(int fd)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto node = open_nodes().find(fd);
        if (node == open_nodes().end()) {
            return -1;
        }
        if (node->second.lock_fd >= 0) {
            return node->second.lock_fd;
        }
    }
    const int opened = open_node_file();
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto node = open_nodes().find(fd);
    if (node == open_nodes().end() || node->second.lock_fd >= 0) {
        // Closed, or given its file by another thread, meanwhile.
        if (opened >= 0) {
            real_close(opened);
        }
        return node == open_nodes().end() ? -1 : node->second.lock_fd;
    }
    node->second.lock_fd = opened;
    return opened >= 0 ? opened : fd;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int flock(int fd, int operation)
{
    const int lock_fd = node_lock_fd(fd);
    return real_flock(lock_fd >= 0 ? lock_fd : fd, operation);
}
