#include "file_io.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace file_io {

namespace {

// The start of the new file's name: after the path, or in its folder.
std::string temp_prefix(const std::string &path, const TempName &temp)
{
    return temp.after_path ? path + temp.marker : directory_of(path) + "/" + temp.marker;
}

// Creates PREFIX<12 hexadecimal digits> exclusively, mode 0600: the process id, then a count
// mixed with the clock. A name that is already there, planted or left by a crash, is never
// opened but skipped for the next one. Sets `name`.
int create_temp(const std::string &prefix, std::string *name)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        const unsigned mix = (counter++ * 2654435761U) ^ static_cast<unsigned>(now.tv_nsec);
        char digits[kTempDigits + 1];
        std::snprintf(digits, sizeof(digits), "%06x%06x", static_cast<unsigned>(getpid()) & 0xFFFFFFU, mix & 0xFFFFFFU);
        *name = prefix + digits;
        const int fd = open_file(*name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, S_IRUSR | S_IWUSR);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// The signals of guard_new_files(), and the new file that exists, for remove_new_file().
sigset_t g_guarded;
bool g_guarding = false;
char g_new_file[PATH_MAX];
volatile sig_atomic_t g_has_new_file = 0;

// Blocks the guarded signals for its lifetime, so that the new file and its name are made,
// and put in place or removed, with no handler running in between.
class Guarded {
public:
    Guarded()
    {
        if (g_guarding) {
            pthread_sigmask(SIG_BLOCK, &g_guarded, &old_);
        }
    }
    ~Guarded()
    {
        if (g_guarding) {
            pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        }
    }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;

private:
    sigset_t old_;
};

void note_new_file(const std::string &name)
{
    if (g_guarding && name.size() < sizeof(g_new_file)) {
        name.copy(g_new_file, name.size());
        g_new_file[name.size()] = '\0';
        g_has_new_file = 1;
    }
}

void sync_directory_of(const std::string &path)
{
    const int dir_fd = open_file(directory_of(path), O_RDONLY | O_DIRECTORY);
    if (dir_fd >= 0) {
        fsync(dir_fd);
        close(dir_fd);
    }
}

}  // namespace

int open_file(const std::string &path, int flags, mode_t mode)
{
    return openat(AT_FDCWD, path.c_str(), flags | O_CLOEXEC, mode);
}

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

bool take_owner_of(int fd, const struct stat &like)
{
    const bool root = geteuid() == 0;
    return fchown(fd, root ? like.st_uid : static_cast<uid_t>(-1), like.st_gid) == 0 || !root;
}

const char *file_kind(mode_t mode)
{
    static const struct {
        mode_t type;
        const char *name;
    } kinds[] = {
        {S_IFREG, "a regular file"}, {S_IFLNK, "a symbolic link"},    {S_IFIFO, "a FIFO"},
        {S_IFDIR, "a directory"},    {S_IFCHR, "a character device"}, {S_IFBLK, "a block device"},
        {S_IFSOCK, "a socket"},
    };
    for (const auto &kind : kinds) {
        if ((mode & S_IFMT) == kind.type) {
            return kind.name;
        }
    }
    return "of an unknown type";
}

NameCheck check_name(const std::string &path, const TempName &temp)
{
    const size_t slash = path.find_last_of('/');
    const size_t name_length = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    const long folder_limit = pathconf(directory_of(path).c_str(), _PC_NAME_MAX);
    const size_t folder_max = folder_limit > 0 ? static_cast<size_t>(folder_limit) : NAME_MAX;
    const size_t temp_length = std::char_traits<char>::length(temp.marker) + kTempDigits;
    const size_t name_max = !temp.after_path ? folder_max : folder_max > temp_length ? folder_max - temp_length : 0;
    const size_t temp_path = temp_prefix(path, temp).size() + kTempDigits;
    NameFit fit = NameFit::fits;
    if (name_length > name_max) {
        fit = NameFit::name_too_long;
    } else if (path.size() >= PATH_MAX || temp_path >= PATH_MAX) {
        fit = NameFit::path_too_long;
    }
    return {fit, name_length, name_max};
}

void guard_new_files(const sigset_t &signals)
{
    g_guarded = signals;
    g_guarding = true;
}

void remove_new_file()
{
    if (g_has_new_file != 0) {
        unlink(g_new_file);
        g_has_new_file = 0;
    }
}

bool replace_file(const std::string &path, const void *bytes, size_t size, const NewFile &how, WriteFailure *failure)
{
    std::string temp;
    int fd = -1;
    {
        Guarded guarded;
        fd = create_temp(temp_prefix(path, how.temp), &temp);
        if (fd < 0) {
            *failure = {Step::create, errno, ""};
            return false;
        }
        note_new_file(temp);
    }
    // The mode is set after the bytes are written: a write by a caller without CAP_FSETID clears
    // a setgid bit set before it.
    bool ok = (how.owner == nullptr || take_owner_of(fd, *how.owner)) && write_all(fd, bytes, size) &&
              fchmod(fd, how.mode) == 0 && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    Guarded guarded;
    g_has_new_file = 0;
    if (!ok) {
        unlink(temp.c_str());
        *failure = {Step::write, error, temp};
        return false;
    }
    const int put = how.replace ? rename(temp.c_str(), path.c_str()) : link(temp.c_str(), path.c_str());
    error = errno;
    if (put != 0 || !how.replace) {
        unlink(temp.c_str());
    }
    if (put != 0) {
        *failure = {Step::put, error, temp};
        return false;
    }
    sync_directory_of(path);
    return true;
}

}  // namespace file_io
