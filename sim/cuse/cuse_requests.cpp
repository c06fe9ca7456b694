/*
 * Turns opens and ioctls of the node into calls to the simulated driver, and the driver's results
 * into replies or errors for the caller to send. An open takes the next request from the fault
 * plan and packs it into the handle; a later ioctl unpacks it from there, so no table of open
 * descriptors is kept. Failures leave through one function, which passes their line through the
 * rate limit and sets aside the count of lines held back, to be fetched before the next failure.
 */
#include "cuse_requests.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/uio.h>
#include <utility>

namespace cuse_requests {
namespace {

// A request travels in the file handle: its number above, its fault in the low byte.
uint64_t handle_of(const sim_driver::Request &request)
{
    // Request 3 with fault value 2 becomes 0x302. A fault value must fit in 0 to 255, or it would
    // run into the number's bits and request_of would give back another request.
    return (static_cast<uint64_t>(request.number) << 8) | static_cast<uint64_t>(request.fault);
}

sim_driver::Request request_of(uint64_t handle)
{
    return {static_cast<unsigned long>(handle >> 8), static_cast<sim_driver::Fault>(handle & 0xFF)};
}

const char *code_name(uint32_t code)
{
    return code == RPMB_CTL_CODE_READ ? "read" : code == RPMB_CTL_CODE_WRITE ? "write" : "request";
}

// The monotonic clock keeps a change of the system's date from stretching or cutting short a
// LineLimit window.
long steady_seconds()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec);
}

}  // namespace

unsigned long request_number(uint64_t handle) { return request_of(handle).number; }

int record_reaches_caller(pid_t pid, void *remote, const rpmb_ctl_request_t &record)
{
    // An iovec has no const form; the cast is sound because process_vm_writev only reads the local
    // side.
    struct iovec local_iov = {const_cast<rpmb_ctl_request_t *>(&record), sizeof(record)};
    struct iovec remote_iov = {remote, sizeof(record)};
    const ssize_t written = process_vm_writev(pid, &local_iov, 1, &remote_iov, 1, 0);
    if (written == static_cast<ssize_t>(sizeof(record))) {
        return 0;
    }
    // A part only: the call stops at the first byte it cannot write, and says nothing more.
    if (written >= 0) {
        return EFAULT;
    }
    return errno == EFAULT || errno == ESRCH ? errno : 0;
}

bool LineLimit::admit(long now, std::string &note)
{
    note.clear();
    // A window starts with a line, not at fixed times: one opened at second 100 covers 100 to 104,
    // and a line at 105 opens the next. The zero count catches the first line ever, when
    // window_start_ holds no real time yet.
    if (in_window_ == 0 || now - window_start_ >= kWindowSeconds) {
        window_start_ = now;
        in_window_ = 0;
    }
    if (in_window_ >= kBurst) {
        ++suppressed_;
        return false;
    }
    ++in_window_;
    // With 13 lines at second 100, ten pass and three are counted; a line at 105 passes with a
    // note of 3. The window has just restarted at now, so without true the count would be kept
    // back for another window.
    note = held_back(now, true);
    return true;
}

std::string LineLimit::held_back(long now, bool at_end)
{
    if (suppressed_ == 0 || (!at_end && now - window_start_ < kWindowSeconds)) {
        return "";
    }
    const std::string note = std::to_string(suppressed_) + " more line(s) of refused requests not shown (at most " +
                             std::to_string(kBurst) + " every " + std::to_string(kWindowSeconds) + " s)";
    suppressed_ = 0;
    return note;
}

std::string Server::held_back(bool at_end) { return refusals_.held_back(steady_seconds(), at_end); }

std::string Server::take_note() { return std::exchange(note_, std::string()); }

Error Server::failed(int error, std::string line)
{
    // A note left by an earlier failure must not be printed with this one. An empty line skips the
    // limit and uses up none of the burst.
    note_.clear();
    if (!line.empty() && !refusals_.admit(steady_seconds(), note_)) {
        line.clear();
    }
    return Error{std::move(line), error};
}

Server::Server(std::string area, std::string node, sim_driver::FaultPlan &plan, bool verbose)
    : area_(std::move(area)), node_(std::move(node)), plan_(plan), verbose_(verbose)
{
}

Result<Reply> Server::open(pid_t pid, uid_t uid)
{
    const sim_driver::Request request = plan_.begin();
    const Result<std::string> answer = sim_driver::open(request);
    if (!answer.ok()) {
        return failed(answer.error().code, answer.error().message);
    }
    std::string line;
    if (verbose_) {
        line = "request " + std::to_string(request.number) + ": opened by process " + std::to_string(pid) +
               " (user " + std::to_string(uid) + ")";
    }
    return Reply{Reply::Kind::opened, handle_of(request), line};
}

Result<Reply> Server::ioctl(uint64_t handle, unsigned int number, const void *in, size_t in_size, size_t out_size,
                            rpmb_ctl_request_t &record, Answerable answerable, void *context)
{
    const sim_driver::Request request = request_of(handle);
    if (number == RPMB_CTL_IOCTL && in_size == 0) {
        return Reply{Reply::Kind::retry, handle, ""};
    }
    if (number == RPMB_CTL_IOCTL && (in_size != sizeof(record) || out_size != sizeof(record))) {
        return failed(EIO, "request " + std::to_string(request.number) + ": the kernel passed " +
                               std::to_string(in_size) + " bytes in and " + std::to_string(out_size) +
                               " out, not the record of " + std::to_string(sizeof(record)));
    }
    if (number == RPMB_CTL_IOCTL) {
        std::memcpy(&record, in, sizeof(record));
        // Only a write with the right magic is tried out, and before the driver is called:
        // afterwards it would already be stored. The trial sends the caller its own bytes, so it
        // leaves the record there as it was.
        const int error = record.code == RPMB_CTL_CODE_WRITE && record.magic == RPMB_CTL_MAGIC && answerable != nullptr
                              ? answerable(context, record) : 0;
        if (error != 0) {
            return failed(error, "request " + std::to_string(request.number) + ": the answer cannot reach the caller (" +
                                     std::strerror(error) + "); the write is not stored");
        }
    }
    const Result<std::string> answer = sim_driver::ioctl(request, number, &record, area_, node_);
    if (!answer.ok()) {
        return failed(answer.error().code, answer.error().message);
    }
    std::string line = *answer;
    // The driver's own line takes precedence; the verbose one is made only when the driver gave
    // none.
    if (verbose_ && line.empty()) {
        line = "request " + std::to_string(request.number) + ": " + code_name(record.code) + " served";
    }
    return Reply{Reply::Kind::replied, handle, line};
}

}  // namespace cuse_requests
