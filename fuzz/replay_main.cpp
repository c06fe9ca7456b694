// Replays a fuzz target's inputs without libFuzzer: runs every file of the folders named on
// the command line through LLVMFuzzerTestOneInput, in name order. The target's own checks
// abort on a fault; this program fails on an input it cannot read. Used by CTest, so that every
// test build runs the corpus and the regression cases.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// Far above any input of these targets; a larger file is refused, not read.
constexpr size_t kMaxInputSize = 1 << 20;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "replay: %s\n", what.c_str());
    std::exit(1);
}

std::string reason() { return std::strerror(errno); }

std::vector<std::string> files_in(const std::string &folder)
{
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
        fail("cannot open the folder " + folder + ": " + reason());
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir);
        if (entry == nullptr) {
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.push_back(folder + "/" + entry->d_name);
        }
    }
    // readdir ends with null both at the end and on an error (on 32-bit ARM without 64-bit
    // file offsets, EOVERFLOW for a large inode number).
    if (errno != 0) {
        fail("cannot list the folder " + folder + ": " + reason());
    }
    closedir(dir);
    if (names.empty()) {
        fail("no inputs in " + folder + " (every folder holds at least one)");
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The bytes of a regular file of at most kMaxInputSize bytes. A link, a FIFO or a device is
// refused before anything is read from it.
std::vector<uint8_t> read_input(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail("cannot open " + path + ": " + reason());
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        fail("cannot examine " + path + ": " + reason());
    }
    if (!S_ISREG(st.st_mode)) {
        fail(path + " is not a regular file");
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxInputSize) {
        fail(path + " is larger than " + std::to_string(kMaxInputSize) + " bytes");
    }
    std::vector<uint8_t> bytes(kMaxInputSize + 1);
    size_t size = 0;
    while (size < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + size, bytes.size() - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail("cannot read " + path + ": " + reason());
        }
        if (n == 0) {
            break;
        }
        size += static_cast<size_t>(n);
    }
    close(fd);
    if (size > kMaxInputSize) {
        fail(path + " grew past " + std::to_string(kMaxInputSize) + " bytes while it was read");
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fail("usage: replay FOLDER...");
    }
    size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const std::string &path : files_in(argv[i])) {
            const std::vector<uint8_t> input = read_input(path);
            // Named first, so that the output of a target that aborts ends with its input.
            std::printf("%s (%zu bytes)\n", path.c_str(), input.size());
            std::fflush(stdout);
            LLVMFuzzerTestOneInput(input.data(), input.size());
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    return 0;
}
