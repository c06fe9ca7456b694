// devcfg-area: the simulated driver's area store (sim/driver) for a program on the host that
// takes an area file out and puts it back later, as scripts/vm does for its guest. The area's
// rules, its locks and their order, its replacement and its lines are the store's: a host
// writer under the preload simulator holds PATH.node from its first request to its last (the
// node's lock as node_lock.h takes it for a writer: the writer's mark, then the exclusive
// flock), and each request takes PATH.lock; this takes the two in that order for each step.
//
//   devcfg-area read DIRFD PATH        the area's 2048 bytes on stdout: exit 0; 3 when there is
//                                      no area file yet (nothing is written)
//   devcfg-area write DIRFD PATH NEW   the area from the file NEW, when it still holds the bytes
//                                      on stdin (none: that there is still no area file):
//                                      exit 0; 4 when it does not (nothing is written)
//
// DIRFD is a descriptor of PATH's folder that the caller opened once, before anything else:
// every file beside the area is reached through it, so a folder on the way that is swapped
// for a symbolic link meanwhile changes nothing. PATH is what the lines name. A refusal or
// failure is one line on stderr, the store's, and exit 1; a wrong command line exits 2.
#include "area_store.h"
#include "file_io.h"
#include "node_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using devcfg_base::Error;
using devcfg_base::Result;
using sim_driver::area_store::kAreaSize;

constexpr int kNoArea = 3;
constexpr int kChanged = 4;

// The area as reached through the folder's descriptor, and the same path as the lines show it.
struct Area {
    std::string reached;
    std::string folder_reached;
    std::string folder_shown;
};

// A line of the store, the folder named as the caller named it.
int refused(const Area &area, const Error &error)
{
    std::string line = error.message;
    for (size_t at = line.find(area.folder_reached); at != std::string::npos;
         at = line.find(area.folder_reached, at + area.folder_shown.size())) {
        line.replace(at, area.folder_reached.size(), area.folder_shown);
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
}

int say_failed(const std::string &line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
}

// The node's lock as a host writer takes it (node_lock::take, exclusive: the writer's mark, then
// the flock), waited for no longer than the store's own lock is.
Result<> take_as_writer(int fd, const std::string &node_path)
{
    node_lock::Holder holder = node_lock::Holder::none;
    const Result<> locked = node_lock::take(fd, node_lock::Kind::exclusive,
                                            sim_driver::area_store::kLockWaitSeconds * 1000LL, &holder);
    if (locked.ok()) {
        return {};
    }
    if (locked.error().code != EWOULDBLOCK) {
        return Error{"cannot lock " + node_path + ": " + locked.error().message, locked.error().code};
    }
    return Error{node_path + " is held " + (holder == node_lock::Holder::shared ? "shared" : "exclusively") +
                     " by another process for more than " + std::to_string(sim_driver::area_store::kLockWaitSeconds) +
                     " s (a program holding the node's lock, such as devcfg under the preload simulator)",
                 EWOULDBLOCK};
}

// Reads exactly kAreaSize bytes of the regular file `path` (one of the caller's own).
bool read_bytes(const std::string &path, uint8_t *out)
{
    const devcfg_base::unique_fd fd(file_io::open_file(path, O_RDONLY | O_NOFOLLOW));
    struct stat st;
    if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kAreaSize)) {
        return false;
    }
    return pread(fd.get(), out, kAreaSize, 0) == static_cast<ssize_t>(kAreaSize);
}

int read_area(const Area &area)
{
    uint8_t bytes[kAreaSize];
    Result<bool> loaded = false;
    {
        const Result<devcfg_base::unique_fd> node = sim_driver::area_store::lock_node(area.reached, take_as_writer);
        // On a read-only file system no node file can be made, and nobody writes the area
        // there: it is read under the store's own lock alone, as the store reads it.
        if (!node.ok() && node.error().code != EROFS) {
            return refused(area, node.error());
        }
        loaded = sim_driver::area_store::load_existing(area.reached, bytes);
    }
    if (!loaded.ok()) {
        return refused(area, loaded.error());
    }
    if (!*loaded) {
        return kNoArea;
    }
    if (!file_io::write_all(STDOUT_FILENO, bytes, kAreaSize)) {
        return say_failed(std::string("cannot write the area to stdout: ") + std::strerror(errno));
    }
    return 0;
}

// Reads what the area held when it was taken out from stdin: true with kAreaSize bytes, false
// with none.
bool read_started(uint8_t *out, bool *had_area)
{
    size_t got = 0;
    uint8_t more;
    while (got < kAreaSize) {
        const ssize_t n = read(STDIN_FILENO, out + got, kAreaSize - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    *had_area = got == kAreaSize;
    return (got == 0 || got == kAreaSize) && read(STDIN_FILENO, &more, 1) == 0;
}

int write_area(const Area &area, const std::string &next)
{
    uint8_t expected[kAreaSize];
    uint8_t bytes[kAreaSize];
    bool had_area = false;
    if (!read_started(expected, &had_area)) {
        return say_failed("stdin holds neither nothing nor the 2048 bytes of the area the run started from");
    }
    if (!read_bytes(next, bytes)) {
        return say_failed("cannot read the new area, " + next);
    }
    const Result<devcfg_base::unique_fd> node = sim_driver::area_store::lock_node(area.reached, take_as_writer);
    if (!node.ok()) {
        return refused(area, node.error());
    }
    const Result<bool> stored =
        sim_driver::area_store::store_if_unchanged(area.reached, had_area ? expected : nullptr, bytes);
    if (!stored.ok()) {
        return refused(area, stored.error());
    }
    return *stored ? 0 : kChanged;
}

int usage()
{
    std::fprintf(stderr, "usage: devcfg-area read DIRFD PATH\n"
                         "       devcfg-area write DIRFD PATH NEW <STARTED\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool read = argc == 4 && std::strcmp(argv[1], "read") == 0;
    const bool write = argc == 5 && std::strcmp(argv[1], "write") == 0;
    char *end = nullptr;
    const long dir_fd = argc > 2 ? std::strtol(argv[2], &end, 10) : -1;
    if ((!read && !write) || end == argv[2] || *end != '\0' || dir_fd < 0 || argv[3][0] != '/') {
        return usage();
    }
    const std::string path = argv[3];
    struct stat folder;
    if (fstat(static_cast<int>(dir_fd), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        return say_failed("descriptor " + std::string(argv[2]) + " is not the folder of " + path);
    }
    // The name's limits are those of the path as named.
    const Result<> named = sim_driver::area_store::check_path(path);
    if (!named.ok()) {
        return say_failed(named.error().message);
    }
    const std::string folder_reached = "/proc/self/fd/" + std::string(argv[2]);
    const Area area{folder_reached + path.substr(path.find_last_of('/')), folder_reached,
                    file_io::directory_of(path) == "/" ? "" : file_io::directory_of(path)};
    return read ? read_area(area) : write_area(area, argv[4]);
}
