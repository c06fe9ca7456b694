// Calls each open variant that a program may reach, by its own symbol, for the test of the
// node hooks' pass-through under the preloaded simulator: open, open64, __open_2 and
// __open64_2 on a regular file and on the control node, and open and open64 creating a file
// and an O_TMPFILE file with a mode. Prints one line per variant:
//   VARIANT file TEXT node STATUS [created MODE tmpfile MODE]
// TEXT: what the descriptor reads from FILE; STATUS: the status of a read request on the
// node (or the errno's name when it fails); MODE: the new files' modes, in octal. Run with
// umask 0 in a folder of its own: open_probe FILE.
#include "rpmb_ctl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// The variants by their symbols, whatever <fcntl.h> redirects the plain names to.
extern "C" int call_open(const char *, int, ...) __asm__("open");
extern "C" int call_open64(const char *, int, ...) __asm__("open64");
extern "C" int call_open_2(const char *, int) __asm__("__open_2");
extern "C" int call_open64_2(const char *, int) __asm__("__open64_2");

namespace {

using open_fn = int (*)(const char *, int, ...);
using open2_fn = int (*)(const char *, int);

struct Variant {
    const char *name;
    open_fn with_mode;  // nullptr for the variants that take no mode
    open2_fn without_mode;
};

int open_plain(const Variant &v, const char *path, int flags)
{
    return v.with_mode != nullptr ? v.with_mode(path, flags) : v.without_mode(path, flags);
}

std::string file_text(const Variant &v, const char *path)
{
    const int fd = open_plain(v, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string("open-failed:") + std::strerror(errno);
    }
    char text[64] = {};
    const ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    return n >= 0 ? std::string(text, static_cast<size_t>(n)) : "read-failed";
}

std::string node_status(const Variant &v)
{
    const int fd = open_plain(v, RPMB_CTL_NODE, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return std::string("open-failed:") + std::strerror(errno);
    }
    rpmb_ctl_request_t r{RPMB_CTL_CODE_READ, 1, RPMB_CTL_MAGIC, 0, {}};
    const int ret = ioctl(fd, RPMB_CTL_IOCTL, &r);
    const int error = errno;
    close(fd);
    return ret == 0 ? std::to_string(r.status) : std::strerror(error);
}

std::string mode_of(int fd)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        return std::string("failed:") + std::strerror(errno);
    }
    close(fd);
    char text[16];
    std::snprintf(text, sizeof(text), "%o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: open_probe FILE\n");
        return 2;
    }
    const Variant variants[] = {
        {"open", call_open, nullptr},
        {"open64", call_open64, nullptr},
        {"__open_2", nullptr, call_open_2},
        {"__open64_2", nullptr, call_open64_2},
    };
    for (const Variant &v : variants) {
        std::printf("%s file %s node %s", v.name, file_text(v, argv[1]).c_str(), node_status(v).c_str());
        if (v.with_mode != nullptr) {
            const std::string created = std::string("created-by-") + v.name;
            const int fd = v.with_mode(created.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
            std::printf(" created %s", mode_of(fd).c_str());
            std::printf(" tmpfile %s", mode_of(v.with_mode(".", O_TMPFILE | O_RDWR, 0604)).c_str());
        }
        std::printf("\n");
    }
    return 0;
}
