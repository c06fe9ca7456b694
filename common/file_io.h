// The file helpers that devcfg and the simulated control node share: the one way a file is
// replaced (a new file beside it, synced, renamed over it), the names of file kinds in their
// messages, and the check that a name and the new file beside it fit their folder. They open
// files with openat(), which the node hooks of the preload simulator do not hook, so that the
// simulator's own files never reach the simulated node.
#ifndef DEVCFG_FILE_IO_H
#define DEVCFG_FILE_IO_H

#include <cstddef>
#include <string>
#include <csignal>
#include <sys/types.h>

struct stat;

namespace file_io {

// Opens `path` with openat() (which the node hooks do not hook), close-on-exec added.
int open_file(const std::string &path, int flags, mode_t mode = 0);

// Writes all `size` bytes to `fd`, going on after a short write or EINTR. Returns false with
// errno set on a failure (EIO when the system wrote nothing).
bool write_all(int fd, const void *bytes, size_t size);

// Opens /dev/null (through `open_fn`, or open(2) when it is null) on each of the descriptors 0, 1 and 2 that is closed, so
// that no file a program opens later becomes its standard input, output or error, and no
// message meant for stderr goes into it. Call it before anything else is opened.
void open_standard_descriptors(int (*open_fn)(const char *path, int flags, unsigned mode) = nullptr);

// The folder of `path`: "." for a bare name, "/" for a name in the root.
std::string directory_of(const std::string &path);

// The kind of file `mode` is, as a message names it: "a regular file", "a symbolic link",
// "a FIFO", "a directory", "a character device", "a block device", "a socket".
const char *file_kind(mode_t mode);

// Gives the file `fd` the owner and group of `like`, as far as the caller may: root sets both;
// another user sets the group when they belong to it, and otherwise the file has their own
// group, like every file they create. False only when root could not.
bool take_owner_of(int fd, const struct stat &like);

// Where replace_file() makes its new file: `marker` and twelve hexadecimal digits, either after
// the path itself (`after_path`: PATH.tmp.0123456789ab, so the name must leave room for them)
// or as a name of its own in the path's folder (FOLDER/.devcfg-0123456789ab).
struct TempName {
    const char *marker;
    bool after_path;
};
constexpr size_t kTempDigits = 12;

// Whether PATH, and the new file replace_file() makes beside it, fit their folder's limits:
// every name at most the folder's longest (pathconf, else NAME_MAX), every path shorter than
// PATH_MAX. `name_max` is the longest name PATH itself may have there.
enum class NameFit { fits, name_too_long, path_too_long };
struct NameCheck {
    NameFit fit;
    size_t name_length;
    size_t name_max;
};
NameCheck check_name(const std::string &path, const TempName &temp);

// How replace_file() makes the new file: its mode (set whatever the umask), the file whose
// owner and group it takes (null: the caller's; root sets both and fails when it cannot,
// another user sets the group where they may), and whether it is renamed over PATH or linked
// to it (a link replaces nothing: a file already at PATH fails it with EEXIST).
struct NewFile {
    TempName temp;
    mode_t mode;
    const struct stat *owner;
    bool replace;
};

// The step at which replace_file() failed, errno then, and the name of the new file.
enum class Step { create, write, put };
struct WriteFailure {
    Step step;
    int error;
    std::string temp;
};

// For a program whose signal handlers remove replace_file()'s new file before the signal ends
// the program: replace_file() then blocks `signals` while it makes the new file and while it
// puts it in place or removes it, and keeps its name meanwhile, which remove_new_file() (safe
// in a signal handler) unlinks. So a signal that ends the program leaves no new file behind.
void guard_new_files(const sigset_t &signals);
void remove_new_file();

// Puts `size` bytes at PATH in one step: they go to a new file beside it, created exclusively
// (never through a symbolic link, skipping a name already taken), synced, then renamed or
// linked to PATH, and the folder is synced so that the change lasts. PATH holds the old content
// or the new, never a part. On a failure nothing is left behind and `failure` says where.
bool replace_file(const std::string &path, const void *bytes, size_t size, const NewFile &how, WriteFailure *failure);

}  // namespace file_io

#endif
