/*
 * Loops over write until a buffer is out, and cuts a path at its last slash by text alone, without
 * asking the system.
 */
#include "file_io.h"

#include <cerrno>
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
            // A write that returns 0 need not set errno, so the caller would otherwise report a
            // stale reason.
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

std::string directory_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace file_io
