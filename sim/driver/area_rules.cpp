// The simulated nodes are run by root in shared folders, where anyone may plant names beside the
// area. So the store follows no symbolic link: the area and the lock file are opened with
// O_NOFOLLOW, and the new file of a write is created exclusively under a fresh name. An area path
// that is not a regular file of 2048 bytes is refused before anything is created beside it, and
// opened without blocking (a FIFO would otherwise hold the request, and its lock, forever); what
// was opened is checked again. A write needs an area file that the caller may write: the
// system's access rules decide, and a file without any write bit is write-protected even for
// root. Root trusts no area or lock file that another user owns or that every user may write,
// and refuses it with a line saying how to fix it.
//
// Each failure is said in one line, made by failure(); nothing is printed.
#include "area_rules.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace sim_driver::area_store {

Error failure(const char *format, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof(line), format, ap);
    va_end(ap);
    return Error{line, EIO};
}

const char *open_error(int error)
{
    return error == ELOOP ? "it is a symbolic link, which is never followed" : std::strerror(error);
}

// A file that another user owns, or that every user or a group other than root's may write, is
// one whose bytes someone else decides (and a lock file someone else may hold). Root refuses it
// and says how to fix it, as ssh refuses a loose key file; any other user works with what the
// system's access rules allow.
Result<> trusted(const char *what, const std::string &path, const struct stat &st)
{
    if (geteuid() != 0) {
        return {};
    }
    if (st.st_uid != 0) {
        return failure("%s %s is owned by user %u, not root: another user could change it; refusing it as root "
                       "(make it root's with chown root %s, or remove it)",
                       what, path.c_str(), static_cast<unsigned>(st.st_uid), path.c_str());
    }
    if ((st.st_mode & S_IWOTH) != 0) {
        return failure("%s %s can be written by every user (mode %04o); refusing it as root (fix it with chmod o-w %s)",
                       what, path.c_str(), static_cast<unsigned>(st.st_mode & 07777), path.c_str());
    }
    // Root's own group is root's; any other group that may write the file is other users.
    if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0) {
        return failure("%s %s can be written by group %u (mode %04o); refusing it as root (fix it with chmod g-w %s)",
                       what, path.c_str(), static_cast<unsigned>(st.st_gid),
                       static_cast<unsigned>(st.st_mode & 07777), path.c_str());
    }
    return {};
}

Result<> area_is_usable(const std::string &path, const struct stat &st, Use use)
{
    if (!S_ISREG(st.st_mode)) {
        return failure("area file %s is %s, not a regular file; refusing it", path.c_str(),
                       file_io::file_kind(st.st_mode));
    }
    if (st.st_size != static_cast<off_t>(kAreaSize)) {
        return failure("area file %s is %lld bytes, not %zu; refusing it (the file is left as it is)", path.c_str(),
                       static_cast<long long>(st.st_size), kAreaSize);
    }
    const Result<> trust = trusted("area file", path, st);
    if (!trust.ok()) {
        return trust;
    }
    if (use == Use::write && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return failure("area file %s is write-protected (mode %04o); refusing the write", path.c_str(),
                       static_cast<unsigned>(st.st_mode & 07777));
    }
    return {};
}

// A write puts a new file in place under this name alone: the file's other names would keep the
// old area without a word, so it is refused, as devcfg refuses such an output file. Asked only
// under the store's lock: a first area is put in place with a link, and has two names for a
// moment while it is made.
Result<> area_may_be_replaced(const std::string &path, const struct stat &st)
{
    if (st.st_nlink > 1) {
        return failure("area file %s has %lu names (hard links), and a write would replace it under this name "
                       "alone; refusing the write (copy it to a file of its own)",
                       path.c_str(), static_cast<unsigned long>(st.st_nlink));
    }
    return {};
}

Result<> check_path(const std::string &path)
{
    const file_io::NameCheck name = file_io::check_name(path, kTempName);
    if (path.empty()) {
        return failure("the area file name is empty; refusing it");
    }
    if (name.fit == file_io::NameFit::name_too_long) {
        return failure("area file %s: its name is %zu bytes, too long to leave room for the lock and temporary files "
                       "beside it (at most %zu bytes here); refusing it",
                       path.c_str(), name.name_length, name.name_max);
    }
    if (name.fit == file_io::NameFit::path_too_long) {
        return failure("area file %.64s...: its path is %zu bytes, too long to leave room for the lock and temporary "
                       "files beside it (at most %zu bytes); refusing it",
                       path.c_str(), path.size(), static_cast<size_t>(PATH_MAX) - 1 - kTempSuffixLength);
    }
    return {};
}

}  // namespace sim_driver::area_store
