#include "files.h"

#include "file_io.h"
#include "messages.h"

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

using file_io::file_kind;

bool g_stdout_closed = false;

std::string system_error(const std::string &what) { return what + ": " + std::strerror(errno); }

// Up to `limit` + 1 bytes from `fd`.
bool read_bounded(int fd, size_t limit, std::string *out, std::string *error)
{
    out->clear();
    char chunk[4096];
    while (out->size() <= limit) {
        const size_t want = std::min(sizeof(chunk), limit + 1 - out->size());
        const ssize_t n = read(fd, chunk, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *error = std::strerror(errno);
            return false;
        }
        if (n == 0) {
            return true;
        }
        out->append(chunk, static_cast<size_t>(n));
    }
    return true;
}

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

// Why the file at PATH may not be replaced (or made), or an empty text, found before anything
// is fetched: its folder must let the caller make a file in it; PATH must be a regular file
// with a write bit for its owner (for root too: a read-only golden file is kept, where the
// rename would replace it), that the caller may write, and that the caller may replace with a
// file that keeps its group and mode (in a folder with the sticky bit, only the owner of the
// file or of the folder may; another user keeps a group only if they belong to it, and with
// it a setgid bit). `old` receives its status, with st_nlink 0 when there is no file.
std::string replace_problem(const std::string &path, struct stat *old)
{
    std::memset(old, 0, sizeof(*old));
    const std::string folder = file_io::directory_of(path);
    struct stat dir;
    if (stat(folder.c_str(), &dir) != 0) {
        return system_error(shown(folder)) + " (the folder of " + shown(path) + ")";
    }
    if (!S_ISDIR(dir.st_mode)) {
        return shown(folder) + ": " + std::strerror(ENOTDIR) + " (the folder of " + shown(path) + ")";
    }
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return system_error(shown(folder)) + " (no file can be made in the folder of " + shown(path) + ")";
    }
    if (lstat(path.c_str(), old) != 0) {
        std::memset(old, 0, sizeof(*old));
        return errno == ENOENT ? "" : system_error(shown(path));
    }
    if (!S_ISREG(old->st_mode)) {
        return shown(path) + ": " + (S_ISDIR(old->st_mode) ? std::strerror(EISDIR) : file_kind(old->st_mode)) +
               "; only a regular file is replaced";
    }
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(old->st_mode & 07777));
    if ((old->st_mode & S_IWUSR) == 0) {
        return shown(path) + ": write-protected (mode " + mode + "); it is not replaced";
    }
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return system_error(shown(path)) + " (the file is not writable for the caller; it is not replaced)";
    }
    const uid_t me = geteuid();
    if (me != 0 && (dir.st_mode & S_ISVTX) != 0 && me != old->st_uid && me != dir.st_uid) {
        return shown(path) + ": another user's file in a folder with the sticky bit; only its owner may replace it";
    }
    if (me != 0 && !in_group(old->st_gid)) {
        return shown(path) + ": its group " + std::to_string(old->st_gid) + " is not one of the caller's, so a new file could not keep it" +
               ((old->st_mode & S_ISGID) != 0 ? " (nor its setgid bit)" : "") + "; it is not replaced";
    }
    return "";
}

}  // namespace

bool read_input(const std::string &path, size_t limit, const char *limit_rule, std::string *out, std::string *error)
{
    if (path == "-") {
        std::string why;
        if (!read_bounded(STDIN_FILENO, limit, out, &why)) {
            *error = "standard input: " + why;
            return false;
        }
    } else {
        // O_NONBLOCK: opening a FIFO without a writer would wait for one.
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            *error = system_error(shown(path));
            return false;
        }
        struct stat st;
        std::string why;
        bool ok = fstat(fd, &st) == 0;
        if (!ok) {
            why = std::strerror(errno);
        } else if (S_ISDIR(st.st_mode)) {
            ok = false;
            why = std::strerror(EISDIR);
        } else if (!S_ISREG(st.st_mode)) {
            ok = false;
            why = std::string(file_kind(st.st_mode)) + ", not a regular file (use - to read standard input)";
        } else {
            ok = read_bounded(fd, limit, out, &why);
        }
        close(fd);
        if (!ok) {
            *error = shown(path) + ": " + why;
            return false;
        }
    }
    if (out->size() > limit) {
        *error = (path == "-" ? std::string("standard input") : shown(path)) + ": more than " + std::to_string(limit) + " bytes, " + limit_rule;
        return false;
    }
    return true;
}

void standard_output_was_closed() { g_stdout_closed = true; }

std::string output_problem(const std::string &path)
{
    if (path == "-" && g_stdout_closed) {
        return "standard output is closed: the area image would go nowhere (redirect it, or give a FILE)";
    }
    if (path == "-") {
        return isatty(STDOUT_FILENO) ? "standard output is a terminal: an area image is binary (redirect it, or give a FILE)" : "";
    }
    if (path.back() == '/') {
        return shown(path) + ": " + std::strerror(EISDIR) + "; only a regular file is replaced";
    }
    const file_io::NameCheck name = file_io::check_name(path, kTempName);
    if (name.fit == file_io::NameFit::name_too_long) {
        return shown(path) + ": the name is " + std::to_string(name.name_length) + " bytes, the folder takes at most " +
               std::to_string(name.name_max);
    }
    if (name.fit == file_io::NameFit::path_too_long) {
        return shown(path) + ": the path is too long (with the temporary file beside it, at most " + std::to_string(PATH_MAX - 1) +
               " bytes)";
    }
    struct stat old;
    return replace_problem(path, &old);
}

bool write_output(const std::string &path, const void *bytes, size_t size, std::string *error)
{
    if (path == "-") {
        if (std::fwrite(bytes, 1, size, stdout) != size || std::fflush(stdout) != 0) {
            *error = system_error("cannot write to standard output");
            std::clearerr(stdout);  // reported here, not once more at the end
            return false;
        }
        return true;
    }
    struct stat old;
    *error = replace_problem(path, &old);
    if (!error->empty()) {
        return false;
    }
    const bool replacing = old.st_nlink != 0;
    mode_t mode = 0;
    if (replacing) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    file_io::WriteFailure failure;
    if (!file_io::replace_file(path, bytes, size, {kTempName, mode, replacing ? &old : nullptr, true}, &failure)) {
        const std::string what = failure.step == file_io::Step::create ? "cannot create a temporary file beside " : "cannot write ";
        *error = what + shown(path) + ": " + std::strerror(failure.error);
        return false;
    }
    return true;
}

}  // namespace devcfg_tool
