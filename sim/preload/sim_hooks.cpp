// libdevcfg_sim.so: a stand-in for the RPMB control driver behind /dev/qv_rpmb_ctl, loaded
// with LD_PRELOAD. The node hooks route open, ioctl and close on the control node here; each
// open is counted as a request of the process, each ioctl is answered by the simulated
// driver (sim_driver), whose area lives in the file named by DEVCFG_SIM_AREA (by default
// devcfg-area.bin in the current directory). Lines go to stderr, prefixed "devcfg_sim: ".
//
// flock() on a descriptor of the node locks this area's node alone, as flock() on a device's
// node locks that device (devcfg holds such a lock from its first request to its last): the
// lock is taken on the node's own file beside the area (AREA.node, empty), opened at the first
// flock() of the descriptor and closed with it; a record lock (fcntl F_OFD_SETLK and its
// kin, the mark of a waiting writer) on a node descriptor is taken on that file too. The store's lock file is not it: the store
// locks that for each request, and a process holding the node's lock makes requests too.
// Where the node's file cannot be had, the lock is on the descriptor itself, /dev/null's,
// which every area shares.
#include "area_store.h"
#include "sim_driver.h"
#include "file_io.h"
#include "node_hooks.h"
#include "printable.h"

#include <cerrno>
#include <cstdarg>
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

// The node's own file beside the area.
constexpr const char *kNodeSuffix = ".node";

// Whether the node file that fstat found as `st` may be used: like the store's files, a file
// that another user owns or that every user may write is one that another user controls, which
// root does not use.
devcfg_base::Result<> usable_node_file(const std::string &path, const struct stat &st)
{
    if (!S_ISREG(st.st_mode)) {
        return devcfg_base::Error{
            std::string("node file ") + path + " is " + file_io::file_kind(st.st_mode) + ", not a regular file"};
    }
    if (geteuid() == 0 && (st.st_uid != 0 || (st.st_mode & S_IWOTH) != 0)) {
        return devcfg_base::Error{"node file " + path + " is owned by user " + std::to_string(st.st_uid) +
                                  " or writable by every user"};
    }
    return {};
}

// Opens AREA.node read-only (flock needs no more), without following a symbolic link or
// blocking on a FIFO; the open that finds none creates it with the area's group and other read
// permissions and, as far as it may, the area's owner and group (0600 before there is an area),
// whatever the umask, as the store makes its lock file. -1 when it cannot be had; a file that
// may not be used is said why. Its descriptor is a plain int closed with real_close(), as are
// all of this library's own: a unique_fd would close it through the close hook, which takes
// g_mutex, held by the caller.
int open_node_file()
{
    // Nothing is made beside an area path that the store refuses at once.
    const std::string path = area_path() + kNodeSuffix;
    struct stat area {};
    const bool area_exists = lstat(area_path().c_str(), &area) == 0;
    if (!sim_driver::area_store::check_path(area_path()).ok() || (area_exists && !S_ISREG(area.st_mode)) ||
        (!area_exists && errno != ENOENT)) {
        return -1;
    }
    const mode_t mode = S_IRUSR | S_IWUSR | (area_exists ? area.st_mode & 0044 : 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = real_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
        if (fd < 0 && errno == ENOENT) {
            fd = real_open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0 && errno == EEXIST) {
                continue;  // made by another process between the two opens: open theirs
            }
            if (fd >= 0 && area_exists) {
                file_io::take_owner_of(fd, area);
                fchmod(fd, mode);
            }
        }
        if (fd < 0) {
            return -1;
        }
        struct stat st;
        const devcfg_base::Result<> usable = fstat(fd, &st) != 0
                                                 ? devcfg_base::Error{"cannot examine node file " + path}
                                                 : usable_node_file(path, st);
        if (usable.ok()) {
            return fd;
        }
        report(usable.error().message + "; the node's lock is shared with every other area");
        real_close(fd);
        return -1;
    }
    return -1;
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
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto node = open_nodes().find(fd);
    if (node == open_nodes().end()) {
        return -1;
    }
    if (node->second.lock_fd < 0) {
        node->second.lock_fd = open_node_file();
    }
    return node->second.lock_fd >= 0 ? node->second.lock_fd : fd;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int flock(int fd, int operation)
{
    const int lock_fd = node_lock_fd(fd);
    return real_flock(lock_fd >= 0 ? lock_fd : fd, operation);
}

namespace {

bool is_record_lock(int command)
{
    switch (command) {
    case F_GETLK: case F_SETLK: case F_SETLKW:
#if defined(F_GETLK64) && F_GETLK64 != F_GETLK
    case F_GETLK64: case F_SETLK64: case F_SETLKW64:
#endif
    case F_OFD_GETLK: case F_OFD_SETLK: case F_OFD_SETLKW:
        return true;
    default:
        return false;
    }
}

using fcntl_fn = int (*)(int, int, ...);

// fcntl and fcntl64 (the name a 32-bit build with 64-bit offsets calls): a record lock on a node
// descriptor goes to the node's file, as flock() does; every call passes its argument on as
// given (a pointer, or an int, which the ABI passes in the same register).
int node_fcntl(const char *name, int fd, int command, void *argument)
{
    static fcntl_fn next_fcntl = reinterpret_cast<fcntl_fn>(dlsym(RTLD_NEXT, "fcntl"));
    static fcntl_fn next_fcntl64 = reinterpret_cast<fcntl_fn>(dlsym(RTLD_NEXT, "fcntl64"));
    fcntl_fn next = std::string(name) == "fcntl64" && next_fcntl64 != nullptr ? next_fcntl64 : next_fcntl;
    if (is_record_lock(command)) {
        const int lock_fd = node_lock_fd(fd);
        if (lock_fd >= 0) {
            fd = lock_fd;
        }
    }
    return next(fd, command, argument);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int fcntl(int fd, int command, ...)
{
    va_list arguments;
    va_start(arguments, command);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    return node_fcntl("fcntl", fd, command, argument);
}

extern "C" __attribute__((visibility("default"))) int fcntl64(int fd, int command, ...)
{
    va_list arguments;
    va_start(arguments, command);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    return node_fcntl("fcntl64", fd, command, argument);
}
