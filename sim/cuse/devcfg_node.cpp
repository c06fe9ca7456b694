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
// an open from then on reaches it. SIGTERM, SIGINT and SIGHUP end the session, which removes
// the node, and the program exits 0.
//
// Here: the start-up and the daemon. The options are node_options.cpp's, the session
// cuse_session.cpp's, and the lines on stderr stderr_lines.cpp's.
#include "area_store.h"
#include "cuse_session.h"
#include "file_io.h"
#include "node_options.h"
#include "stderr_lines.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using devcfg_base::Result;
using devcfg_base::unique_fd;
using devcfg_node::kCuse;
using devcfg_node::Options;
using devcfg_node::say;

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
    uint8_t area[sim_driver::area_store::kAreaSize];
    const Result<> read = sim_driver::area_store::load(options.area, area);
    if (!read.ok()) {
        say(read.error().message);
        std::exit(1);
    }
}

// Without -f: the daemon serves in a child of its own session, with stdin and stdout on
// /dev/null (stderr stays: its lines say why a request failed). The parent exits once the
// child is ready (0, after printing the child's process id) or has failed (1).
int run_in_background(Options &options)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        say(std::string("cannot make a pipe: ") + std::strerror(errno));
        return 1;
    }
    unique_fd ready_read(ends[0]), ready_write(ends[1]);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        say(std::string("cannot fork: ") + std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        ready_read.reset();
        setsid();
        if (chdir("/") != 0) {
            say(std::string("cannot change to /: ") + std::strerror(errno));
            _exit(1);
        }
        unique_fd null_fd(open("/dev/null", O_RDWR));
        if (null_fd.ok()) {
            dup2(null_fd.get(), STDIN_FILENO);
            dup2(null_fd.get(), STDOUT_FILENO);
            if (null_fd.get() <= STDERR_FILENO) {
                null_fd.release();  // it is one of the standard descriptors now
            }
        }
        null_fd.reset();
        std::fflush(stderr);
        _exit(devcfg_node::run_session(options, ready_write.get()));
    }
    ready_write.reset();
    char line[32];
    size_t got = 0;
    while (got < sizeof(line) - 1) {
        const ssize_t n = read(ready_read.get(), line + got, sizeof(line) - 1 - got);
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
    ready_read.reset();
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
    devcfg_node::parse_options(argc, argv, options);
    check_system(options);
    if (options.foreground) {
        return devcfg_node::run_session(options, STDOUT_FILENO);
    }
    return run_in_background(options);
}
