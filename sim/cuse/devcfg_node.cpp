// devcfg-node: the control node /dev/qv_rpmb_ctl as a real character device, made with CUSE
// (character devices in user space) and served from an area file by the simulated driver
// that the preload simulator uses too.
//
// Start-up: the options are checked (exit 2 on a bad one), then /dev/cuse and the node's
// name (exit 1 with one line). Without -f the program forks: the parent waits on a pipe
// until the daemon reports the node ready, prints the daemon's process id and exits 0, or
// exits 1 when the daemon failed (the daemon says why on stderr). With -f the program itself
// serves and prints its own process id when the node is ready. Ready means: the kernel has
// made /dev/NAME, it has the mode and owner asked for, and the server is taking requests, so
// an open from then on reaches it.
//
// Requests are served one at a time, whole, by one thread. SIGTERM, SIGINT and SIGHUP are
// taken between requests and during a request's wait for the area's lock; the session then
// ends, which removes the node, and the program exits 0. A caller that a signal interrupts
// while its request waits for the lock gets its answer (EINTR) at once: during the wait the
// server reads what the kernel sends, takes the interrupts and keeps the other requests for
// after.
#include "area_store.h"
#include "cuse_requests.h"
#include "file_io.h"
#include "version.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cuse_lowlevel.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>

namespace {

constexpr const char *kProgram = "devcfg-node";
constexpr const char *kCuse = "/dev/cuse";

// The options: each row gives the getopt entry, the usage's synopsis and its help line (the
// man page, devcfg-node.1, is held to the usage by tests/sim/node_doc_test.sh).
enum OptionId { opt_area = 1, opt_name, opt_mode, opt_owner, opt_group, opt_faults, opt_help, opt_version };
struct OptionRow {
    int id;            // the getopt value: an OptionId, or the letter of a short option
    const char *name;  // "--area", "-f"
    const char *value; // the word for its value, or null
    const char *help;  // its help line, or null where the description says it
};
constexpr OptionRow kOptions[] = {
    {opt_area, "--area", "FILE", nullptr},
    {opt_name, "--name", "NAME", nullptr},
    {opt_mode, "--mode", "MODE", "the node's mode, octal (default 0600)"},
    {opt_owner, "--owner", "USER", "the node's owner, a name or number (default root)"},
    {opt_group, "--group", "GROUP", "the node's group, a name or number (default root)"},
    {opt_faults, "--faults", "SPEC", "requests to fail, counted by open from 1: N:KIND[,N:KIND...], KIND one of"},
    {'f', "-f", nullptr, "stay in the foreground"},
    {'v', "-v", nullptr, "a line on stderr for each open and each request"},
    {opt_help, "--help", nullptr, nullptr},
    {opt_version, "--version", nullptr, nullptr},
};

std::string usage()
{
    const std::string start = "usage: devcfg-node";
    std::string out = start;
    size_t line_start = 0;
    for (const OptionRow &row : kOptions) {
        if (row.id == opt_help || row.id == opt_version) {
            continue;
        }
        const std::string item = std::string(" [") + row.name + (row.value != nullptr ? std::string(" ") + row.value : "") + "]";
        if (out.size() - line_start + item.size() > 96) {
            out += "\n" + std::string(start.size(), ' ');
            line_start = out.size() - start.size();
        }
        out += item;
    }
    out += "\n       devcfg-node --help | --version\n"
           "Serves /dev/NAME (default qv_rpmb_ctl) as the RPMB control node, from the area file FILE\n"
           "(default devcfg-area.bin in the current folder), through CUSE.\n";
    for (const OptionRow &row : kOptions) {
        if (row.help == nullptr) {
            continue;
        }
        const std::string words = std::string(row.name) + (row.value != nullptr ? std::string(" ") + row.value : "");
        char line[160];
        std::snprintf(line, sizeof(line), "  %-14s %s\n", words.c_str(), row.help);
        out += line;
        if (row.id == opt_faults) {
            out += std::string(17, ' ') + node_core::fault_names() + "\n";
        }
    }
    return out + "Prints the serving process's id on stdout once the node can be opened.\n";
}

struct Options {
    std::string area = "devcfg-area.bin";
    std::string name = "qv_rpmb_ctl";
    mode_t mode = 0600;
    uid_t owner = 0;
    gid_t group = 0;
    std::string owner_name = "root";
    std::string group_name = "root";
    node_core::FaultPlan faults;
    bool foreground = false;
    bool verbose = false;
};

// One line on stderr, cut at 1023 bytes (a line may echo a long option value).
void say(const std::string &line) { std::fprintf(stderr, "%s: %.1023s\n", kProgram, line.c_str()); }

[[noreturn]] void bad_option(const std::string &line)
{
    say(line + " (see devcfg-node --help)");
    std::exit(2);
}

bool all_digits(const std::string &text)
{
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

// A name for /dev: letters, digits, '_', '-' and '.', not starting with '.'.
bool good_name(const std::string &name)
{
    return !name.empty() && name.size() <= 64 && name[0] != '.' &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.") ==
               std::string::npos;
}

mode_t parse_mode(const std::string &text)
{
    if (text.empty() || text.size() > 4 || text.find_first_not_of("01234567") != std::string::npos ||
        std::strtoul(text.c_str(), nullptr, 8) > 0777) {
        bad_option("--mode \"" + text + "\" refused: MODE is an octal mode from 0 to 0777, like 0660");
    }
    return static_cast<mode_t>(std::strtoul(text.c_str(), nullptr, 8));
}

// A user or group for the node: a number, or a name that LOOKUP finds; ID is the field of
// the entry found. `name` keeps the text, for the lines.
template <typename Entry, typename Id>
Id parse_id(const char *option, const char *what, const std::string &text, Entry *(*lookup)(const char *),
            Id Entry::*id, std::string &name)
{
    name = text;
    if (all_digits(text)) {
        return static_cast<Id>(std::strtoul(text.c_str(), nullptr, 10));
    }
    const Entry *entry = text.empty() ? nullptr : lookup(text.c_str());
    if (entry == nullptr) {
        bad_option(std::string(option) + " \"" + text + "\" refused: no such " + what);
    }
    return entry->*id;
}

// The area path made absolute (the daemon serves from "/"), its last name kept as given.
std::string absolute_area(const std::string &path)
{
    if (path[0] == '/') {
        return path;
    }
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) {
        say(std::string("cannot find the current folder for the area file: ") + std::strerror(errno));
        std::exit(1);
    }
    return std::string(cwd) + (cwd[1] == '\0' ? "" : "/") + path;
}

void parse_options(int argc, char **argv, Options &options)
{
    // getopt's tables, from kOptions.
    struct option longs[sizeof(kOptions) / sizeof(kOptions[0]) + 1] = {};
    std::string shorts = "+:";
    size_t count = 0;
    for (const OptionRow &row : kOptions) {
        if (row.name[1] == '-') {
            longs[count++] = {row.name + 2, row.value != nullptr ? required_argument : no_argument, nullptr, row.id};
        } else {
            shorts += row.name[1];
        }
    }
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, shorts.c_str(), longs, nullptr)) != -1) {
        const std::string value = optarg != nullptr ? optarg : "";
        switch (c) {
        case opt_area: options.area = value; break;
        case opt_name: options.name = value; break;
        case opt_mode: options.mode = parse_mode(value); break;
        case opt_owner:
            options.owner = parse_id("--owner", "user", value, getpwnam, &passwd::pw_uid, options.owner_name);
            break;
        case opt_group:
            options.group = parse_id("--group", "group", value, getgrnam, &group::gr_gid, options.group_name);
            break;
        case opt_faults: {
            std::string why;
            if (!options.faults.parse(value, why)) {
                bad_option("--faults \"" + value + "\" refused: " + why + " " + node_core::kFaultsExpected);
            }
            break;
        }
        case 'f': options.foreground = true; break;
        case 'v': options.verbose = true; break;
        case opt_help:
            if (optind != argc) {
                bad_option("--help takes no operands");
            }
            std::fputs(usage().c_str(), stdout);
            std::exit(0);
        case opt_version:
            if (optind != argc) {
                bad_option("--version takes no operands");
            }
            std::printf("devcfg-node %s\n", DEVCFG_VERSION);
            std::exit(0);
        case ':': bad_option(std::string("option ") + argv[optind - 1] + " needs a value");
        default:
            // A short option is named by optopt (it may stand inside a group such as -fx).
            bad_option("unknown option " + (optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                        : std::string(argv[optind - 1])));
        }
    }
    if (optind != argc) {
        bad_option(std::string("unexpected operand \"") + argv[optind] + "\"");
    }
    if (!good_name(options.name)) {
        bad_option("--name \"" + options.name +
                   "\" refused: NAME is up to 64 letters, digits, '_', '-' or '.', not starting with '.'");
    }
    if (options.area.empty()) {
        bad_option("--area refused: the file name is empty");
    }
    options.area = absolute_area(options.area);
    const std::string why = area_store::path_problem(options.area);
    if (!why.empty()) {
        bad_option("--area refused: " + why);
    }
}

// ---- the CUSE session -------------------------------------------------------------------

// The lines of a running session go to stderr from a thread of their own, so that a stderr
// nobody reads (a full pipe) holds that thread and never the serving of requests. At most
// kQueued lines wait; the ones beyond are counted, and the count is said once stderr takes
// lines again.
class StderrLines {
public:
    static constexpr size_t kQueued = 256;

    void start() { std::thread([this] { write_lines(); }).detach(); }

    void put(const std::string &line)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (queue_.size() >= kQueued) {
            ++lost_;
            return;
        }
        queue_.push_back(line);
        wake_.notify_one();
    }

    // Waits until every line is written, or at most a second (stderr may never be read).
    void drain()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        drained_.wait_for(hold, std::chrono::seconds(1), [this] { return queue_.empty() && !writing_; });
    }

private:
    void write_lines()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        while (true) {
            wake_.wait(hold, [this] { return !queue_.empty(); });
            std::string line = queue_.front();
            queue_.pop_front();
            if (lost_ != 0 && queue_.size() < kQueued / 2) {
                queue_.push_front(std::to_string(lost_) + " line(s) lost: stderr was not being read");
                lost_ = 0;
            }
            writing_ = true;
            hold.unlock();
            say(line);
            hold.lock();
            writing_ = false;
            if (queue_.empty()) {
                drained_.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, drained_;
    std::deque<std::string> queue_;
    unsigned long lost_ = 0;
    bool writing_ = false;
};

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

// Whether the answer to a write can reach its caller (Server::Answerable): the record is
// written back into the caller's memory as it is, which fails there when that memory is
// read-only. A server that may not write there (not root) cannot tell, and answers 0.
int caller_can_take(void *context, const rpmb_ctl_request_t &record)
{
    const Caller &caller = *static_cast<const Caller *>(context);
    struct iovec local = {const_cast<rpmb_ctl_request_t *>(&record), sizeof(record)};
    struct iovec remote = {caller.record, sizeof(record)};
    if (process_vm_writev(fuse_req_ctx(caller.req)->pid, &local, 1, &remote, 1, 0) ==
        static_cast<ssize_t>(sizeof(record))) {
        return 0;
    }
    return errno == EFAULT || errno == ESRCH ? errno : 0;
}

void send(fuse_req_t req, const cuse_requests::Reply &reply, struct fuse_file_info *fi, const void *arg,
          const rpmb_ctl_request_t *record)
{
    for (const std::string *line : {&reply.note, &reply.line}) {
        if (!line->empty()) {
            session_of(req).lines.put(*line);
        }
    }
    switch (reply.kind) {
    case cuse_requests::Reply::Kind::opened:
        fi->fh = reply.handle;
        fi->nonseekable = 1;
        fuse_reply_open(req, fi);
        return;
    case cuse_requests::Reply::Kind::retry: {
        const struct iovec iov = {const_cast<void *>(arg), sizeof(rpmb_ctl_request_t)};
        fuse_reply_ioctl_retry(req, &iov, 1, &iov, 1);
        return;
    }
    case cuse_requests::Reply::Kind::replied: fuse_reply_ioctl(req, 0, record, sizeof(*record)); return;
    case cuse_requests::Reply::Kind::failed: fuse_reply_err(req, reply.error); return;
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
    const cuse_requests::Reply reply = session_of(req).server.ioctl(
        fi->fh, static_cast<unsigned int>(cmd), in_buf, in_bufsz, out_bufsz, record, caller_can_take, &caller);
    g_serving = nullptr;
    send(req, reply, fi, arg, &record);
}

// The device number the kernel gave the node, from sysfs; false where sysfs cannot tell.
bool kernel_device(const std::string &name, dev_t &dev)
{
    FILE *f = std::fopen(("/sys/class/cuse/" + name + "/dev").c_str(), "re");
    if (f == nullptr) {
        return false;
    }
    unsigned major_number = 0, minor_number = 0;
    const bool read = std::fscanf(f, "%u:%u", &major_number, &minor_number) == 2;
    std::fclose(f);
    dev = makedev(major_number, minor_number);
    return read;
}

// Gives the node the mode and owner asked for, once it is there; false with `failure` set.
bool set_up_node(Session &s)
{
    struct stat st {};
    // devtmpfs makes the node before the kernel's answer to the session's start returns; where
    // udev makes it instead, it comes a little later.
    for (int tries = 0; lstat(s.node.c_str(), &st) != 0; ++tries) {
        if (errno != ENOENT || tries == 250) {
            s.failure = "the kernel made no " + s.node + ": " + std::strerror(errno);
            return false;
        }
        usleep(20 * 1000);
    }
    dev_t dev;
    if (!S_ISCHR(st.st_mode) || (kernel_device(s.options.name, dev) && dev != st.st_rdev)) {
        s.failure = s.node + " is not the device the kernel made for this server";
        return false;
    }
    // An owner that is already right is left alone (a server that is not root but may use
    // /dev/cuse could not set it again).
    const bool owned = st.st_uid == s.options.owner && st.st_gid == s.options.group;
    if ((!owned && fchownat(AT_FDCWD, s.node.c_str(), s.options.owner, s.options.group, AT_SYMLINK_NOFOLLOW) != 0) ||
        chmod(s.node.c_str(), s.options.mode) != 0) {
        s.failure = "cannot give " + s.node + " its mode and owner: " + std::strerror(errno);
        return false;
    }
    return true;
}

// Whether the kernel took this session's device: it answers the start of a session whose
// name another server holds by ending the session, which the session's descriptor shows as
// an error, before the node of the other server is examined.
bool kernel_took_device(Session &s)
{
    struct pollfd p = {fuse_session_fd(s.se), POLLIN, 0};
    if (poll(&p, 1, 0) >= 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) {
        return true;
    }
    s.failure = "the kernel refused the device " + s.node + ": another server serves that name";
    return false;
}

void node_ready(void *userdata)
{
    Session &s = *static_cast<Session *>(userdata);
    if (!kernel_took_device(s) || !set_up_node(s)) {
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
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0 && s.ready_fd != null_fd) {
        dup2(null_fd, s.ready_fd);
        close(null_fd);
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
    area_store::set_wait_check(lock_wait_check);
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

// What must hold before a session can start; exits 1 with a line when it does not.
void check_system(const Options &options)
{
    struct stat st {};
    if (stat(kCuse, &st) != 0) {
        if (errno == ENOENT) {
            say("/dev/cuse does not exist: the kernel's cuse module is not loaded (load it as root with: modprobe "
                "cuse)");
        } else {
            say(std::string("cannot examine /dev/cuse: ") + std::strerror(errno));
        }
        std::exit(1);
    }
    if (access(kCuse, R_OK | W_OK) != 0) {
        say(std::string("cannot open /dev/cuse: ") + std::strerror(errno) + " (devcfg-node runs as root)");
        std::exit(1);
    }
    const std::string node = "/dev/" + options.name;
    if (lstat(node.c_str(), &st) == 0) {
        say(node + " already exists; refusing to make a second node of that name");
        std::exit(1);
    }
    // The area is read once, as a request reads it (a missing one is made then): an area no
    // request could use is said now, instead of failing every request.
    uint8_t area[area_store::kAreaSize];
    const area_store::Outcome read = area_store::load(options.area, area);
    if (!read.ok) {
        say(read.why);
        std::exit(1);
    }
}

// Without -f: the daemon serves in a child of its own session, with stdin and stdout on
// /dev/null (stderr stays: its lines say why a request failed). The parent exits once the
// child is ready (0, after printing the child's process id) or has failed (1).
int run_in_background(Options &options)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        say(std::string("cannot make a pipe: ") + std::strerror(errno));
        return 1;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        say(std::string("cannot fork: ") + std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        close(ready[0]);
        setsid();
        if (chdir("/") != 0) {
            say(std::string("cannot change to /: ") + std::strerror(errno));
            _exit(1);
        }
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, STDIN_FILENO);
            dup2(null_fd, STDOUT_FILENO);
            if (null_fd > STDERR_FILENO) {
                close(null_fd);
            }
        }
        std::fflush(stderr);
        _exit(run_session(options, ready[1]));
    }
    close(ready[1]);
    char line[32];
    size_t got = 0;
    while (got < sizeof(line) - 1) {
        const ssize_t n = read(ready[0], line + got, sizeof(line) - 1 - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
        if (line[got - 1] == '\n') {
            break;
        }
    }
    close(ready[0]);
    if (got > 0 && line[got - 1] == '\n') {
        file_io::write_all(STDOUT_FILENO, line, got);
        return 0;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    // Its messages go to descriptor 2 and the session's to the ones it opens: none may be 0-2.
    file_io::open_standard_descriptors();
    Options options;
    parse_options(argc, argv, options);
    check_system(options);
    if (options.foreground) {
        return run_session(options, STDOUT_FILENO);
    }
    return run_in_background(options);
}
