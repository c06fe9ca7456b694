// The simulated control driver: which descriptors are the control node, the fault plan of
// DEVCFG_SIM_FAULTS, and the serving of one request record per ioctl.
#include "sim.h"

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>

namespace sim {
namespace {

// How the Nth request (one open, ioctl, close) of the process is made to fail.
// drop: a write is answered as stored but is lost (a read is served as usual).
enum class Fault { none, open, ioctl, status, drop };

constexpr int32_t kFailedStatus = -EIO;

std::mutex g_mutex;
unsigned long g_requests;  // requests begun in this process, counted at the open

std::map<unsigned long, Fault> &fault_plan()
{
    static std::map<unsigned long, Fault> plan;
    return plan;
}

std::map<int, Fault> &open_nodes()
{
    static std::map<int, Fault> nodes;
    return nodes;
}

const char *fault_name(Fault f)
{
    switch (f) {
    case Fault::open: return "open";
    case Fault::ioctl: return "ioctl";
    case Fault::status: return "status";
    case Fault::drop: return "drop";
    case Fault::none: break;
    }
    return "none";
}

// Parses "N:KIND[,N:KIND...]" into `plan`. Returns false, with `why` set, on anything else.
bool parse_faults(const std::string &text, std::map<unsigned long, Fault> &plan, std::string &why)
{
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t colon = item.find(':');
        if (colon == std::string::npos) {
            why = "\"" + item + "\" is not N:KIND";
            return false;
        }
        unsigned long n = 0;
        const char *first = item.data();
        const char *last = first + colon;
        const auto parsed = std::from_chars(first, last, n);
        if (colon == 0 || parsed.ec != std::errc() || parsed.ptr != last || n == 0) {
            why = "\"" + item + "\": N must be a request number from 1";
            return false;
        }
        const std::string kind = item.substr(colon + 1);
        Fault fault = Fault::none;
        for (Fault f : {Fault::open, Fault::ioctl, Fault::status, Fault::drop}) {
            if (kind == fault_name(f)) {
                fault = f;
            }
        }
        if (fault == Fault::none) {
            why = "\"" + item + "\": KIND must be open, ioctl, status or drop";
            return false;
        }
        if (!plan.emplace(n, fault).second) {
            why = "request " + std::to_string(n) + " is given twice";
            return false;
        }
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

// Reads the fault plan when the library is loaded. A plan that cannot be read ends the
// process: running on without the faults the user asked for would make their test pass or
// fail for the wrong reason.
__attribute__((constructor)) void read_fault_plan()
{
    const char *text = std::getenv("DEVCFG_SIM_FAULTS");
    if (text == nullptr || *text == '\0') {
        return;
    }
    std::string why;
    if (!parse_faults(text, fault_plan(), why)) {
        report("DEVCFG_SIM_FAULTS=\"%s\" refused: %s (expected a comma-separated list like 2:open,3:ioctl,4:status)",
               text, why.c_str());
        std::exit(2);
    }
}

void store_status(rpmb_ctl_request_t *record, int32_t status)
{
    std::memcpy(reinterpret_cast<uint8_t *>(record) + offsetof(rpmb_ctl_request_t, status), &status, sizeof(status));
}

}  // namespace

void report(const char *format, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof(line), format, ap);
    va_end(ap);
    std::fprintf(stderr, "devcfg_sim: %s\n", line);
}

}  // namespace sim

using namespace sim;

bool node_hooks::is_node_fd(int fd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return open_nodes().count(fd) != 0;
}

int node_hooks::open_node(const char *, int flags)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const unsigned long n = ++g_requests;
    const auto planned = fault_plan().find(n);
    const Fault fault = planned == fault_plan().end() ? Fault::none : planned->second;
    if (fault == Fault::open) {
        report("request %lu: injected open failure", n);
        errno = EIO;
        return -1;
    }
    // A real descriptor keeps the number unique and makes close-on-exec behave as asked.
    const int fd = real_open("/dev/null", O_RDWR | (flags & O_CLOEXEC), 0);
    if (fd < 0) {
        return -1;
    }
    open_nodes()[fd] = fault;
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

int node_hooks::ioctl_node(int fd, unsigned long request, void *arg)
{
    Fault fault;
    unsigned long n;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto node = open_nodes().find(fd);
        fault = node == open_nodes().end() ? Fault::none : node->second;
        n = g_requests;
    }
    if (request != RPMB_CTL_IOCTL) {
        report("unknown request number 0x%lx on %s", request, RPMB_CTL_NODE);
        errno = ENOTTY;
        return -1;
    }
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    auto *record = static_cast<rpmb_ctl_request_t *>(arg);
    if (fault == Fault::ioctl) {
        report("request %lu: injected ioctl failure", n);
        errno = EIO;
        return -1;
    }
    if (fault == Fault::status) {
        report("request %lu: injected failure status %d", n, kFailedStatus);
        store_status(record, kFailedStatus);
        return 0;
    }

    rpmb_ctl_request_t header;
    std::memcpy(&header, record, offsetof(rpmb_ctl_request_t, data));
    if (header.magic != RPMB_CTL_MAGIC) {
        report("request refused: magic 0x%08x, expected 0x%08x", header.magic, RPMB_CTL_MAGIC);
        errno = EINVAL;
        return -1;
    }
    bool served;
    auto *data = reinterpret_cast<uint8_t *>(record) + offsetof(rpmb_ctl_request_t, data);
    if (header.code == RPMB_CTL_CODE_READ) {
        served = load_area(data);
    } else if (header.code == RPMB_CTL_CODE_WRITE && fault == Fault::drop) {
        report("request %lu: injected lost write (reported as stored)", n);
        served = true;
    } else if (header.code == RPMB_CTL_CODE_WRITE) {
        served = store_area(data);
    } else {
        report("request refused: unknown code 0x%08x", header.code);
        errno = EINVAL;
        return -1;
    }
    if (!served) {
        errno = EIO;
        return -1;
    }
    store_status(record, 0);
    return 0;
}
