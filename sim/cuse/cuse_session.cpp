// The CUSE session of devcfg-node. Requests are served one at a time, whole, by one thread.
// SIGTERM, SIGINT and SIGHUP are taken between requests and during a request's wait for the
// area's lock; the session then ends, which removes the node. A caller that a signal
// interrupts while its request waits for the lock gets its answer (EINTR) at once: during the
// wait the server reads what the kernel sends, takes the interrupts and keeps the other
// requests for after.
#include "cuse_session.h"

#include "area_store.h"
#include "cuse_requests.h"
#include "file_io.h"
#include "stderr_lines.h"
#include "unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cuse_lowlevel.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>

namespace devcfg_node {
namespace {

using devcfg_base::Error;
using devcfg_base::Result;

struct Session {
    Session(Options &o, int fd)
        : options(o), server(o.area, "/dev/" + o.name, o.faults, o.verbose), node("/dev/" + o.name), ready_fd(fd)
    {
    }

    Options &options;
    cuse_requests::Server server;
    std::string node;  // /dev/NAME
    int ready_fd;      // where the process id goes once the node is ready
    struct fuse_session *se = nullptr;
    bool ready = false;
    std::string failure;  // why the session ended before it was ready, or failed
    // stderr while serving; never destroyed, as its thread waits on it until the end
    StderrLines &lines = *new StderrLines;
};

volatile sig_atomic_t g_stop = 0;

void on_stop_signal(int) { g_stop = 1; }

Session &session_of(fuse_req_t req) { return *static_cast<Session *>(fuse_req_userdata(req)); }

// What the kernel sent while a request was being served, other than interrupts: served after
// it, in order.
std::deque<struct fuse_buf> g_later;
// The session and the request being served, for the lock wait's check; with -v, the wait of
// that request is said once.
struct fuse_session *g_session = nullptr;
fuse_req_t g_serving = nullptr;
uint64_t g_serving_handle = 0;
bool g_wait_said = false;

// Reads what the kernel has sent meanwhile, without waiting: an interrupt is taken now (libfuse
// marks the request it names), anything else is kept for later.
void take_interrupts()
{
    while (true) {
        struct pollfd p = {fuse_session_fd(g_session), POLLIN, 0};
        if (poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) {
            return;
        }
        struct fuse_buf buf {};
        if (fuse_session_receive_buf(g_session, &buf) <= 0) {
            std::free(buf.mem);
            return;
        }
        const auto *header = static_cast<const struct fuse_in_header *>(buf.mem);
        if (buf.size >= sizeof(*header) && header->opcode == FUSE_INTERRUPT) {
            fuse_session_process_buf(g_session, &buf);
            std::free(buf.mem);
        } else {
            g_later.push_back(buf);
        }
    }
}

// The area store's check while a request waits for the lock.
const char *lock_wait_check()
{
    if (g_stop) {
        return "stopped";
    }
    if (g_serving != nullptr) {
        Session &s = session_of(g_serving);
        if (s.options.verbose && !g_wait_said) {
            g_wait_said = true;
            s.lines.put("request " + std::to_string(cuse_requests::request_number(g_serving_handle)) +
                        ": waits for the area's lock");
        }
        take_interrupts();
        if (fuse_req_interrupted(g_serving)) {
            return "interrupted by its caller";
        }
    }
    return nullptr;
}

// A request's caller, for caller_can_take: the request and the address of the caller's record.
struct Caller {
    fuse_req_t req;
    void *record;
};

// Whether the answer to a write can reach its caller (Server::Answerable).
int caller_can_take(void *context, const rpmb_ctl_request_t &record)
{
    const Caller &caller = *static_cast<const Caller *>(context);
    return cuse_requests::record_reaches_caller(fuse_req_ctx(caller.req)->pid, caller.record, record);
}

void send(fuse_req_t req, const Result<cuse_requests::Reply> &reply, struct fuse_file_info *fi, const void *arg,
          const rpmb_ctl_request_t *record)
{
    Session &s = session_of(req);
    if (!reply.ok()) {
        for (const std::string &line : {s.server.take_note(), reply.error().message}) {
            if (!line.empty()) {
                s.lines.put(line);
            }
        }
        fuse_reply_err(req, reply.error().code);
        return;
    }
    if (!reply->line.empty()) {
        s.lines.put(reply->line);
    }
    switch (reply->kind) {
    case cuse_requests::Reply::Kind::opened:
        fi->fh = reply->handle;
        fi->nonseekable = 1;
        fuse_reply_open(req, fi);
        return;
    case cuse_requests::Reply::Kind::retry: {
        const struct iovec iov = {const_cast<void *>(arg), sizeof(rpmb_ctl_request_t)};
        fuse_reply_ioctl_retry(req, &iov, 1, &iov, 1);
        return;
    }
    case cuse_requests::Reply::Kind::replied: fuse_reply_ioctl(req, 0, record, sizeof(*record)); return;
    }
}

void node_open(fuse_req_t req, struct fuse_file_info *fi)
{
    const struct fuse_ctx *ctx = fuse_req_ctx(req);
    send(req, session_of(req).server.open(ctx->pid, ctx->uid), fi, nullptr, nullptr);
}

void node_release(fuse_req_t req, struct fuse_file_info *) { fuse_reply_err(req, 0); }

void node_ioctl(fuse_req_t req, int cmd, void *arg, struct fuse_file_info *fi, unsigned int, const void *in_buf,
                size_t in_bufsz, size_t out_bufsz)
{
    if (fuse_req_interrupted(req)) {
        fuse_reply_err(req, EINTR);
        return;
    }
    Caller caller = {req, arg};
    rpmb_ctl_request_t record;
    g_serving = req;
    g_serving_handle = fi->fh;
    g_wait_said = false;
    const Result<cuse_requests::Reply> reply = session_of(req).server.ioctl(
        fi->fh, static_cast<unsigned int>(cmd), in_buf, in_bufsz, out_bufsz, record, caller_can_take, &caller);
    g_serving = nullptr;
    send(req, reply, fi, arg, &record);
}

// The device number the kernel gave the node, from sysfs; none where sysfs cannot tell.
std::optional<dev_t> kernel_device(const std::string &name)
{
    FILE *f = std::fopen(("/sys/class/cuse/" + name + "/dev").c_str(), "re");
    if (f == nullptr) {
        return std::nullopt;
    }
    unsigned major_number = 0, minor_number = 0;
    const bool read = std::fscanf(f, "%u:%u", &major_number, &minor_number) == 2;
    std::fclose(f);
    if (!read) {
        return std::nullopt;
    }
    return makedev(major_number, minor_number);
}

// Gives the node the mode and owner asked for, once it is there.
Result<> set_up_node(const Session &s)
{
    struct stat st {};
    // devtmpfs makes the node before the kernel's answer to the session's start returns; where
    // udev makes it instead, it comes a little later.
    for (int tries = 0; lstat(s.node.c_str(), &st) != 0; ++tries) {
        if (errno != ENOENT || tries == 250) {
            return Error{"the kernel made no " + s.node + ": " + std::strerror(errno), errno};
        }
        usleep(20 * 1000);
    }
    const auto made_here = [&] {
        const std::optional<dev_t> dev = kernel_device(s.options.name);
        return !dev.has_value() || *dev == st.st_rdev;
    };
    if (!S_ISCHR(st.st_mode) || !made_here()) {
        return Error{s.node + " is not the device the kernel made for this server"};
    }
    // An owner that is already right is left alone (a server that is not root but may use
    // /dev/cuse could not set it again).
    const bool owned = st.st_uid == s.options.owner && st.st_gid == s.options.group;
    if ((!owned && fchownat(AT_FDCWD, s.node.c_str(), s.options.owner, s.options.group, AT_SYMLINK_NOFOLLOW) != 0) ||
        chmod(s.node.c_str(), s.options.mode) != 0) {
        return Error{"cannot give " + s.node + " its mode and owner: " + std::strerror(errno), errno};
    }
    return {};
}

// Whether the kernel took this session's device: it answers the start of a session whose
// name another server holds by ending the session, which the session's descriptor shows as
// an error, before the node of the other server is examined.
Result<> kernel_took_device(const Session &s)
{
    struct pollfd p = {fuse_session_fd(s.se), POLLIN, 0};
    if (poll(&p, 1, 0) >= 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) {
        return {};
    }
    return Error{"the kernel refused the device " + s.node + ": another server serves that name"};
}

void node_ready(void *userdata)
{
    Session &s = *static_cast<Session *>(userdata);
    Result<> set_up = kernel_took_device(s);
    if (set_up.ok()) {
        set_up = set_up_node(s);
    }
    if (!set_up.ok()) {
        s.failure = set_up.error().message;
        fuse_session_exit(s.se);
        return;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (!file_io::write_all(s.ready_fd, pid.data(), pid.size())) {
        // Whoever waits for the node is gone (a starter interrupted before the node was ready).
        s.failure = std::string("cannot report the node ready: ") + std::strerror(errno);
        fuse_session_exit(s.se);
        return;
    }
    s.ready = true;
    if (s.options.verbose) {
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(s.options.mode));
        s.lines.put("serving " + s.node + " (mode " + mode + ", owner " + s.options.owner_name + ":" +
            s.options.group_name + ") from " + s.options.area);
    }
    // Nothing else goes where the process id went: a reader of it sees the end there.
    const devcfg_base::unique_fd null_fd(open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (null_fd.ok() && s.ready_fd != null_fd.get()) {
        dup2(null_fd.get(), s.ready_fd);
    }
}

// Serves requests until a stop signal or the end of the session. Stop signals are blocked
// except while waiting for the next request and while a request is served: one that waits
// for the area's lock then gives up (the store's wait check sees the flag), and the loop ends
// after it.
int serve(Session &s)
{
    sigset_t stops, waiting;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&stops, sig);
        struct sigaction sa {};
        sa.sa_handler = on_stop_signal;
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, nullptr);
    }
    g_session = s.se;
    sim_driver::area_store::set_wait_check(lock_wait_check);
    // A starter that is gone makes the write of the ready line fail, not the process end.
    signal(SIGPIPE, SIG_IGN);
    sigprocmask(SIG_BLOCK, &stops, &waiting);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGHUP);

    struct fuse_buf buf {};
    int error = 0;
    while (!g_stop && !fuse_session_exited(s.se)) {
        // What came during the last request's lock wait goes first.
        if (!g_later.empty()) {
            struct fuse_buf later = g_later.front();
            g_later.pop_front();
            sigprocmask(SIG_UNBLOCK, &stops, nullptr);
            fuse_session_process_buf(s.se, &later);
            sigprocmask(SIG_BLOCK, &stops, nullptr);
            std::free(later.mem);
            continue;
        }
        // Refusal lines held back are counted once their window has ended.
        const std::string held = s.server.held_back(false);
        if (!held.empty()) {
            s.lines.put(held);
        }
        struct pollfd p = {fuse_session_fd(s.se), POLLIN, 0};
        const struct timespec second = {1, 0};
        const int ready = ppoll(&p, 1, s.server.holding_lines() ? &second : nullptr, &waiting);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            error = errno;
            break;
        }
        if (ready == 0) {
            continue;
        }
        const int got = fuse_session_receive_buf(s.se, &buf);
        if (got == -EINTR) {
            continue;
        }
        if (got <= 0) {
            error = got < 0 ? -got : ENODEV;
            break;
        }
        sigprocmask(SIG_UNBLOCK, &stops, nullptr);
        fuse_session_process_buf(s.se, &buf);
        sigprocmask(SIG_BLOCK, &stops, nullptr);
    }
    for (struct fuse_buf &later : g_later) {
        std::free(later.mem);
    }
    g_later.clear();
    std::free(buf.mem);
    if (!s.failure.empty()) {
        s.lines.put(s.failure);
        return 1;
    }
    // Stopped by a signal: here, or by libfuse's handler before ours was in place.
    if (g_stop || (error == 0 && fuse_session_exited(s.se))) {
        return 0;
    }
    if (!s.ready) {
        s.lines.put("the kernel did not make " + s.node + " (" + std::strerror(error) +
                    "); is the name in use by another server?");
        return 1;
    }
    s.lines.put("the kernel ended the session of " + s.node + ": " + std::strerror(error));
    return 1;
}

}  // namespace

int run_session(Options &options, int ready_fd)
{
    Session s(options, ready_fd);
    s.lines.start();
    const std::string devname = "DEVNAME=" + options.name;
    const char *dev_info[] = {devname.c_str()};
    struct cuse_info ci {};
    ci.dev_info_argc = 1;
    ci.dev_info_argv = dev_info;
    ci.flags = CUSE_UNRESTRICTED_IOCTL;

    struct cuse_lowlevel_ops ops {};
    ops.init_done = node_ready;
    ops.open = node_open;
    ops.release = node_release;
    ops.ioctl = node_ioctl;

    // libfuse's own options: in the foreground (this program forks by itself), one thread.
    char arg0[] = "devcfg-node", arg1[] = "-f", arg2[] = "-s";
    char *args[] = {arg0, arg1, arg2, nullptr};
    int multithreaded = 0;
    s.se = cuse_lowlevel_setup(3, args, &ci, &ops, &multithreaded, &s);
    if (s.se == nullptr) {
        say("cannot start the CUSE session on " + std::string(kCuse));
        return 1;
    }
    const int status = serve(s);
    const std::string held = s.server.held_back(true);
    if (!held.empty()) {
        s.lines.put(held);
    }
    // Closes /dev/cuse: the kernel removes the node.
    cuse_lowlevel_teardown(s.se);
    if (status == 0 && options.verbose) {
        s.lines.put(s.node + " removed");
    }
    s.lines.drain();
    return status;
}

}  // namespace devcfg_node
