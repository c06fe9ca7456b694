#include "start_run.h"

#include "file_io.h"
#include "files.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace devcfg_tool {

namespace {

// Whether standard output was closed when the program started: it is still closed, or it is
// the /dev/null that open_standard_descriptors() opens for read and write in its place (the
// preloaded simulator does that before main). A redirection to /dev/null opens it write-only.
bool stdout_closed()
{
    if (fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        return errno == EBADF;
    }
    struct stat st;
    return fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3) &&
           (fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE) == O_RDWR;
}

// The signals that stop a run (Ctrl-C, kill, a closed terminal): they end it as they would,
// after removing the new file of an output being written, so that none is left beside it.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void on_stop_signal(int signal_number)
{
    file_io::remove_new_file();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);  // delivered, with its default action, when this returns
}

void handle_stop_signals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal_number : kStopSignals) {
        sigaddset(&signals, signal_number);
    }
    for (int signal_number : kStopSignals) {
        struct sigaction old {};
        sigaction(signal_number, nullptr, &old);
        if (old.sa_handler == SIG_IGN) {
            continue;  // as a shell leaves it for a background job, or nohup does
        }
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        action.sa_mask = signals;  // one handler at a time
        sigaction(signal_number, &action, nullptr);
    }
    file_io::guard_new_files(signals);
}

}  // namespace

void start_run()
{
    if (stdout_closed()) {
        standard_output_was_closed();
    }
    file_io::open_standard_descriptors();
    handle_stop_signals();
}

}  // namespace devcfg_tool
