// Small file helpers shared by devcfg and the simulated control node, both of which replace
// files through a new file beside them. They open nothing themselves (the simulator opens its
// files past its own hooks).
#ifndef DEVCFG_FILE_IO_H
#define DEVCFG_FILE_IO_H

#include <cstddef>
#include <string>

namespace file_io {

// Writes all `size` bytes to `fd`, going on after a short write or EINTR. Returns false with
// errno set on a failure (EIO when the system wrote nothing).
bool write_all(int fd, const void *bytes, size_t size);

// The folder of `path`: "." for a bare name, "/" for a name in the root.
std::string directory_of(const std::string &path);

}  // namespace file_io

#endif
