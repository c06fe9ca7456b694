#include "file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace file_io {

bool write_all(int fd, const void *bytes, size_t size)
{
    const char *p = static_cast<const char *>(bytes);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void open_standard_descriptors(int (*open_fn)(const char *path, int flags, unsigned mode))
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor: `fd` itself, as those below it are open.
        const int null_fd = open_fn != nullptr ? open_fn("/dev/null", O_RDWR, 0) : open("/dev/null", O_RDWR);
        if (null_fd > STDERR_FILENO) {
            close(null_fd);
        }
        if (null_fd != fd) {
            return;
        }
    }
}

std::string directory_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace file_io
