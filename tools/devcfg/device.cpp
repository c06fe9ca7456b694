#include "device.h"

#include "log_lines.h"
#include "messages.h"
#include "rpmb_ctl.h"

#include "cfgdevparam.h"
#include "unique_fd.h"

#include <android/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devcfg_tool {

using devcfg_base::Error;
using devcfg_base::unique_fd;

namespace {

int g_min_priority = ANDROID_LOG_ERROR;
LogSeen g_seen;

// True when `message` was written with the library's `format`: the same text up to the
// format's first conversion, or all of it when the format has none.
bool written_with(const char *message, const char *format)
{
    const char *conversion = std::strchr(format, '%');
    if (conversion == nullptr) {
        return std::strcmp(message, format) == 0;
    }
    return std::strncmp(message, format, static_cast<size_t>(conversion - format)) == 0;
}

// What to try next when the node cannot be opened, after the system's reason.
std::string open_hint(int error_number)
{
    if (error_number == ENOENT || error_number == ENODEV || error_number == ENXIO) {
        return " (is the driver loaded? Without a device, serve the node with devcfg-node or preload the simulator "
               "libdevcfg_sim.so; see the README)";
    }
    if (error_number != EACCES && error_number != EPERM) {
        return "";
    }
    std::string node;
    struct stat st;
    if (stat(RPMB_CTL_NODE, &st) == 0) {
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
        node = ": it has owner " + std::to_string(st.st_uid) + ", group " + std::to_string(st.st_gid) + " and mode " + mode;
    }
    return " (the caller must be allowed to open the node for reading and writing" + node +
           "; under SELinux, look for an avc denial in the kernel log)";
}

// `error_number` is errno as the failed call left it: the library logs right after its open
// or ioctl, and liblog keeps errno.
void observe(const char *tag, const char *message, int error_number)
{
    if (tag == nullptr || std::strcmp(tag, DEVCFG_LOG_TAG) != 0) {
        return;
    }
    if (written_with(message, DEVCFG_LINE_TRANSFER_DONE)) {
        ++g_seen.transfers_done;
    } else if (written_with(message, DEVCFG_LINE_OPEN_FAILED)) {
        g_seen.transfer_failed = true;
        g_seen.open_failed = true;
        g_seen.transfer_failure = node_open_failure(error_number);
    } else if (written_with(message, DEVCFG_LINE_REQUEST_FAILED)) {
        g_seen.transfer_failed = true;
        g_seen.transfer_failure = "the driver failed the request";
    } else if (written_with(message, DEVCFG_LINE_HEADER_ERROR)) {
        g_seen.header_error = true;
    } else if (written_with(message, DEVCFG_LINE_INTRODUCTION)) {
        // The line is the format's text, the name and its newline.
        std::string_view name(message + std::strlen(DEVCFG_LINE_INTRODUCTION) - std::strlen("%s\n"));
        if (!name.empty() && name.back() == '\n') {
            name.remove_suffix(1);
        }
        g_seen.name_seen = true;
        g_seen.name = std::string(name.substr(0, DEVCFG_NAME_LEN));
    }
}

// The message as one line: without its trailing newline (liblog's stderr logger adds one),
// and printable, so that a name read from a device cannot start a line of its own or drive
// the terminal.
std::string one_line(const char *message)
{
    size_t length = std::strlen(message);
    if (length > 0 && message[length - 1] == '\n') {
        --length;
    }
    return printable(std::string_view(message, length));
}

// liblog's logger API has two shapes, and the tool is built against both: Android 11 and later
// (Debian 13's liblog too) pass the message in the record; Debian 12's liblog, a snapshot of
// 2020, passes it apart. Each logger below is a template over the record type, so only the one
// that fits the header's __android_logger_function is ever compiled (logger_for picks it).

// What stderr shows: the lines from the priority that -q, -v or -vv chose up. Both loggers ask
// here, so that the host build, whichever logger it compiles, tests the one rule.
bool shown_on_stderr(int priority) { return priority >= g_min_priority; }

// The message in the record. On a device, every line also goes on to logd.
template <typename Record>
void log_in_record(const Record *m)
{
    observe(m->tag, m->message, errno);
#if defined(__ANDROID__)
    __android_log_logd_logger(m);
#endif
    if (shown_on_stderr(m->priority)) {
        const std::string line = one_line(m->message);
        Record copy = *m;
        copy.message = line.c_str();
        __android_log_stderr_logger(&copy);
    }
}

// The record and the message apart.
template <typename Record>
void log_apart(const Record *d, const char *message)
{
    observe(d->tag, message, errno);
    if (shown_on_stderr(d->priority)) {
        Record copy = *d;
        __android_log_stderr_logger(&copy, one_line(message).c_str());
    }
}

template <typename Record>
__android_logger_function logger_for(void (*)(const Record *))
{
    return log_in_record<Record>;
}

template <typename Record>
__android_logger_function logger_for(void (*)(const Record *, const char *))
{
    return log_apart<Record>;
}

// The tool's whole-area transfer: one request of the driver's protocol (`code` being
// RPMB_CTL_CODE_READ or RPMB_CTL_CODE_WRITE, `cmd` 0 or 1 as the library numbers them), made
// as the library makes it and logged with its lines under its tag, so that the log of a dump,
// a restore or an apply reads as the library's own. The record is the caller's: the tool holds
// no image of the area. `node` is a descriptor of the node to use, or -1 to open the node for
// this request and close it after, as the library does. Fails when the node cannot be opened
// or the driver fails the request.
Result<> exchange_area(rpmb_ctl_request_t *request, uint32_t code, int cmd, int node, bool logged = true)
{
    forget_log();
    request->code = code;
    request->status = 0;
    request->magic = RPMB_CTL_MAGIC;
    request->reserved = 0;
    unique_fd opened;
    if (node < 0) {
        opened.reset(open(RPMB_CTL_NODE, O_RDWR | O_CLOEXEC));
        if (!opened.ok()) {
            const int error_number = errno;
            __android_log_print(ANDROID_LOG_ERROR, DEVCFG_LOG_TAG, DEVCFG_LINE_OPEN_FAILED);
            return Error{node_open_failure(error_number), error_number};
        }
    }
    const int ret = ioctl(node < 0 ? opened.get() : node, RPMB_CTL_IOCTL, request);
    const int error_number = errno;
    if ((ret | request->status) < 0) {
        // Logged before the node is closed, as the library logs it.
        if (logged) {
            __android_log_print(ANDROID_LOG_ERROR, DEVCFG_LOG_TAG, DEVCFG_LINE_REQUEST_FAILED);
        }
        if (request->status < 0) {
            return Error{"the driver failed the request with status " + std::to_string(request->status), 0};
        }
        return Error{std::string("the driver refused the request: ") + std::strerror(error_number), error_number};
    }
    opened.reset();  // a success is logged after the node is closed
    if (logged) {
        __android_log_print(ANDROID_LOG_INFO, DEVCFG_LOG_TAG, DEVCFG_LINE_TRANSFER_DONE, cmd, ret);
    }
    return {};
}

// A fetch into `out`, which is left unchanged when it fails.
Result<> fetch_area(int node, uint8_t *out, bool logged)
{
    rpmb_ctl_request_t request{};
    if (Result<> done = exchange_area(&request, RPMB_CTL_CODE_READ, 0, node, logged); !done.ok()) {
        return done;
    }
    std::memcpy(out, request.data, sizeof(request.data));
    return {};
}

}  // namespace

std::string node_open_failure(int error_number)
{
    return std::string("the control node ") + RPMB_CTL_NODE + " cannot be opened: " + std::strerror(error_number) +
           open_hint(error_number);
}

void route_library_log(int min_priority)
{
    g_min_priority = min_priority;
    // Every line reaches the logger, which chooses what stderr shows.
    __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    __android_log_set_logger(logger_for(__android_logger_function{}));
}

const LogSeen &log_seen() { return g_seen; }

void forget_log() { g_seen = LogSeen{}; }

Result<> read_whole_area(uint8_t *out) { return fetch_area(-1, out, true); }

Result<> snapshot_area(int node, uint8_t *out) { return fetch_area(node, out, false); }

std::string after_failed_send(const std::function<std::string(const uint8_t *area)> &judge)
{
    uint8_t now[RPMB_CTL_AREA_SIZE];
    if (Result<> fetched = read_whole_area(now); !fetched.ok()) {
        return "; what the device holds is unknown: fetching the area again failed: " + fetched.error().message;
    }
    return "; fetched again, " + judge(now);
}

Result<> write_whole_area(const uint8_t *in)
{
    rpmb_ctl_request_t request{};
    std::memcpy(request.data, in, sizeof(request.data));
    return exchange_area(&request, RPMB_CTL_CODE_WRITE, 1, -1);
}

}  // namespace devcfg_tool
