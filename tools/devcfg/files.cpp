#include "files.h"

#include "file_io.h"
#include "messages.h"
#include "unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace devcfg_tool {

namespace {

using devcfg_base::Error;
using devcfg_base::unique_fd;
using file_io::file_kind;

bool g_stdout_closed = false;

// `error` with `note` after its message.
Error with_note(Error error, const std::string &note)
{
    error.message += note;
    return error;
}

// "WHAT: " and the system's reason of errno.
Error system_error(const std::string &what)
{
    const int error_number = errno;
    return Error{what + ": " + std::strerror(error_number), error_number};
}

// Up to `limit` + 1 bytes from `fd`; a failure's message is the system's reason alone.
Result<std::string> read_bounded(int fd, size_t limit)
{
    std::string out;
    char chunk[4096];
    while (out.size() <= limit) {
        const size_t want = std::min(sizeof(chunk), limit + 1 - out.size());
        const ssize_t n = read(fd, chunk, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Error{std::strerror(errno), errno};
        }
        if (n == 0) {
            break;
        }
        out.append(chunk, static_cast<size_t>(n));
    }
    return out;
}

// How a message names an input.
std::string source_name(const std::string &path) { return path == "-" ? std::string("standard input") : shown(path); }

// The temporary file beside an output has a name of its own in the folder, of fixed length
// (".devcfg-" and twelve hexadecimal digits), so that any name that fits in the folder leaves
// room for it.
constexpr file_io::TempName kTempName = {".devcfg-", false};

// Whether the caller belongs to group `gid`.
bool in_group(gid_t gid)
{
    if (gid == getegid()) {
        return true;
    }
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<size_t>(std::max(count, 0)));
    const int got = count > 0 ? getgroups(count, groups.data()) : 0;
    groups.resize(static_cast<size_t>(std::max(got, 0)));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Fails for why the file at PATH may not be replaced (or made), found before anything is
// fetched: its folder must let the caller make a file in it; PATH must be a regular file
// with a write bit for its owner (for root too: a read-only golden file is kept, where the
// rename would replace it) and one name (a hard link would keep the old content under its
// other names), that the caller may write, and that the caller may replace with a
// file that keeps its group and mode (in a folder with the sticky bit, only the owner of the
// file may, and the owner of the folder unless it is root; another user keeps a group only if they belong to it, and with
// it a setgid bit). `old` receives its status, with st_nlink 0 when there is no file.
Result<> check_replace(const std::string &path, struct stat *old)
{
    std::memset(old, 0, sizeof(*old));
    const std::string folder = file_io::directory_of(path);
    struct stat dir;
    if (stat(folder.c_str(), &dir) != 0) {
        return with_note(system_error(shown(folder)), " (the folder of " + shown(path) + ")");
    }
    if (!S_ISDIR(dir.st_mode)) {
        return Error{shown(folder) + ": " + std::strerror(ENOTDIR) + " (the folder of " + shown(path) + ")", ENOTDIR};
    }
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return with_note(system_error(shown(folder)), " (no file can be made in the folder of " + shown(path) + ")");
    }
    if (lstat(path.c_str(), old) != 0) {
        std::memset(old, 0, sizeof(*old));
        if (errno == ENOENT) {
            return {};
        }
        return system_error(shown(path));
    }
    if (!S_ISREG(old->st_mode)) {
        return Error{shown(path) + ": " + (S_ISDIR(old->st_mode) ? std::strerror(EISDIR) : file_kind(old->st_mode)) +
                         "; only a regular file is replaced"};
    }
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(old->st_mode & 07777));
    if ((old->st_mode & S_IWUSR) == 0) {
        return Error{shown(path) + ": write-protected (mode " + mode + "); it is not replaced"};
    }
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return with_note(system_error(shown(path)), " (the file is not writable for the caller; it is not replaced)");
    }
    if (old->st_nlink > 1) {
        return Error{shown(path) + ": it has " + std::to_string(old->st_nlink) +
                     " names (hard links), which a new file in its place would part; it is not replaced"};
    }
    const uid_t me = geteuid();
    // Root too: in a folder such as /tmp, which root owns, a file of another user's may be one
    // they planted for root to write through (the kernel's protected_regular refuses root such
    // a file as well).
    if ((dir.st_mode & S_ISVTX) != 0 && me != old->st_uid && (me == 0 || me != dir.st_uid)) {
        return Error{shown(path) + ": another user's file in a folder with the sticky bit; only its owner may replace it"};
    }
    if (me != 0 && !in_group(old->st_gid)) {
        return Error{shown(path) + ": its group " + std::to_string(old->st_gid) + " is not one of the caller's, so a new file could not keep it" +
                     ((old->st_mode & S_ISGID) != 0 ? " (nor its setgid bit)" : "") + "; it is not replaced"};
    }
    return {};
}

// Fails for a name of the process's own descriptors (/dev/stdout, /dev/fd/1,
// /proc/self/fd/1...): a file is written beside PATH and renamed over it, which such a name
// does not take, and standard output has its own name, -.
Result<> check_not_a_stream(const std::string &path)
{
    static const char *const kStreams[] = {"/dev/stdout", "/dev/stderr", "/dev/stdin", "/dev/fd/", "/proc/self/fd/",
                                           "/proc/thread-self/fd/"};
    for (const char *stream : kStreams) {
        const size_t length = std::strlen(stream);
        if (path.compare(0, length, stream) == 0 && (stream[length - 1] == '/' || path.size() == length)) {
            return Error{shown(path) + ": a name of one of the process's own descriptors, which is not replaced; - is standard output"};
        }
    }
    return {};
}

}  // namespace

Result<std::string> read_input(const std::string &path, size_t limit, const char *limit_rule)
{
    Result<std::string> bytes = read_input_head(path, limit);
    if (bytes.ok() && bytes->size() > limit) {
        return Error{source_name(path) + ": more than " + std::to_string(limit) + " bytes, " + limit_rule};
    }
    return bytes;
}

Result<std::string> read_input_head(const std::string &path, size_t limit)
{
    const std::string source = source_name(path);
    Result<std::string> bytes = Error{};
    if (path == "-") {
        bytes = read_bounded(STDIN_FILENO, limit);
    } else {
        // O_NONBLOCK: opening a FIFO without a writer would wait for one.
        const unique_fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd.ok()) {
            return system_error(shown(path));
        }
        struct stat st;
        if (fstat(fd.get(), &st) != 0) {
            bytes = Error{std::strerror(errno), errno};
        } else if (S_ISDIR(st.st_mode)) {
            bytes = Error{std::strerror(EISDIR), EISDIR};
        } else if (!S_ISREG(st.st_mode)) {
            bytes = Error{std::string(file_kind(st.st_mode)) + ", not a regular file (use - to read standard input)"};
        } else {
            bytes = read_bounded(fd.get(), limit);
        }
    }
    if (!bytes.ok()) {
        return Error{source + ": " + bytes.error().message, bytes.error().code};
    }
    return bytes;
}

void standard_output_was_closed() { g_stdout_closed = true; }

bool standard_output_was_closed_at_start() { return g_stdout_closed; }

Result<> check_output(const std::string &path, const char *what, bool binary)
{
    if (path == "-" && g_stdout_closed) {
        return Error{std::string("standard output is closed: ") + what + " would go nowhere (redirect it, or give a FILE)"};
    }
    if (path == "-" && binary && isatty(STDOUT_FILENO)) {
        return Error{"standard output is a terminal: an area image is binary (redirect it, or give a FILE)"};
    }
    if (path == "-") {
        return {};
    }
    if (Result<> stream = check_not_a_stream(path); !stream.ok()) {
        return stream;
    }
    if (path.back() == '/') {
        return Error{shown(path) + ": " + std::strerror(EISDIR) + "; only a regular file is replaced", EISDIR};
    }
    const file_io::NameCheck name = file_io::check_name(path, kTempName);
    if (name.fit == file_io::NameFit::name_too_long) {
        return Error{shown(path) + ": the name is " + std::to_string(name.name_length) + " bytes, the folder takes at most " +
                     std::to_string(name.name_max), ENAMETOOLONG};
    }
    if (name.fit == file_io::NameFit::path_too_long) {
        return Error{shown(path) + ": the path is too long (with the temporary file beside it, at most " + std::to_string(PATH_MAX - 1) +
                     " bytes)", ENAMETOOLONG};
    }
    struct stat old;
    return check_replace(path, &old);
}

Result<> write_output(const std::string &path, const void *bytes, size_t size, mode_t withheld)
{
    if (path == "-") {
        if (std::fwrite(bytes, 1, size, stdout) != size || std::fflush(stdout) != 0) {
            const Error error = system_error("cannot write to standard output");
            std::clearerr(stdout);  // reported here, not once more at the end
            return error;
        }
        return {};
    }
    struct stat old;
    if (Result<> fit = check_replace(path, &old); !fit.ok()) {
        return fit;
    }
    const bool replacing = old.st_nlink != 0;
    mode_t mode = 0;
    if (replacing) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask & ~withheld;
    }
    file_io::WriteFailure failure;
    if (!file_io::replace_file(path, bytes, size, {kTempName, mode, replacing ? &old : nullptr, true}, &failure)) {
        const std::string what = failure.step == file_io::Step::create ? "cannot create a temporary file beside " : "cannot write ";
        return Error{what + shown(path) + ": " + std::strerror(failure.error), failure.error};
    }
    return {};
}

}  // namespace devcfg_tool
