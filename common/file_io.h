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

// Opens /dev/null (through `open_fn`, or open(2) when it is null) on each of the descriptors 0, 1 and 2 that is closed, so
// that no file a program opens later becomes its standard input, output or error, and no
// message meant for stderr goes into it. Call it before anything else is opened.
void open_standard_descriptors(int (*open_fn)(const char *path, int flags, unsigned mode) = nullptr);

// The folder of `path`: "." for a bare name, "/" for a name in the root.
std::string directory_of(const std::string &path);

}  // namespace file_io

#endif
