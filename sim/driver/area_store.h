// The stored area behind a simulated control node: an ordinary file of exactly 2048 bytes,
// shared by the node's front ends (the preload simulator, devcfg-node). Every call takes the
// path of the area file, does its work under the lock beside it, and returns what happened;
// it prints nothing. A failure comes back as an Error: one line that says why, which the
// front end prints with its own prefix, and the errno a node answers the request with: EIO,
// or EINTR for a request whose wait for the lock the front end's wait check ended.
//
// The store opens its files with openat(), which the node hooks of the preload simulator do
// not hook: its own files never reach the simulated node.
#ifndef DEVCFG_AREA_STORE_H
#define DEVCFG_AREA_STORE_H

#include "result.h"
#include "rpmb_ctl.h"

#include "unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace sim_driver::area_store {

constexpr size_t kAreaSize = RPMB_CTL_AREA_SIZE;

// Names made beside the area: PATH.lock, and the new file of a write, PATH.tmp. followed by
// twelve hexadecimal digits. Their length is fixed, so that whether a name fits depends on the
// area's name only.
constexpr const char *kLockSuffix = ".lock";
constexpr size_t kTempSuffixLength = 17;  // ".tmp." and 12 digits

// The longest the requests of a process wait for the lock of the area: once another process
// has held it this long since they began to wait, they fail instead of wait, the one waiting
// and those that come while it stays held.
constexpr int kLockWaitSeconds = 10;

// Called while a request waits for the lock: a reason ("stopped", "interrupted by its
// caller") ends the wait and fails the request (errno EINTR), nullptr lets it wait on. A
// front end sets one for its stop signals and the interrupts of its callers; without one, a
// request waits up to the bound above.
using WaitCheck = const char *(*)();
void set_wait_check(WaitCheck check);

// Fails when `path` can never name an area file (its name leaves no room for the names beside
// it), saying why. load() and store() refuse such a path with this line before anything else;
// a front end may check it once at start-up.
devcfg_base::Result<> check_path(const std::string &path);

// Reads the whole area into `out` (kAreaSize bytes). A missing area file is first created as
// kAreaSize zero bytes: a device that was never written.
devcfg_base::Result<> load(const std::string &path, uint8_t *out);
// Takes the node's lock of the area at `path` as a host writer that must keep out the runs
// holding it: an exclusive flock on the node file (open_node, below), waited for no longer
// than the store's lock is, on the node file that is there once it is held. Held until the
// descriptor is closed. A program that takes the area out and puts it back takes this, then
// the store's own lock, as a host writer does. `lock`, when given, takes the lock on a
// descriptor of the node file instead (`node_path` names that file for its line), as a program
// that orders its writers takes it.
using NodeLocker = devcfg_base::Result<> (*)(int fd, const std::string &node_path);
devcfg_base::Result<devcfg_base::unique_fd> lock_node(const std::string &path, NodeLocker lock = nullptr);

// Replaces the whole area with `in` (kAreaSize bytes), atomically: a reader sees the old area
// or the new one, and a crash leaves one of them whole. Signals are held while the new file
// exists, as a driver finishes a request before a signal is taken: one that ends the caller
// leaves no new file behind.
devcfg_base::Result<> store(const std::string &path, const uint8_t *in);

// The node's own file beside the area, PATH.node, empty. For a front end without a device of
// its own (the preload simulator), a descriptor of the node is a descriptor of this file: a
// lock taken on the node (flock, fcntl) then locks this area's node alone, as on a device,
// and lasts while the caller's descriptor does, across fork and exec. A host writer that must
// keep out the runs holding the node's lock takes an exclusive flock on it.
constexpr const char *kNodeSuffix = ".node";

// Opens the node file of the area at `path` for `access` (O_RDONLY, O_WRONLY or O_RDWR; read
// only where the caller may not write it: a lock needs no more), without following a symbolic
// link or blocking on a FIFO. The open that finds none creates it with the area's mode (0600
// before there is an area) whatever the umask, and with the area's owner and group as far as
// it may. Refused, saying why, where a read of the area would be refused at once (nothing is
// made beside such a path), and where the node file is not one regular file of one name that
// the caller may trust. The error's code is the errno of the open that failed, else EIO.
devcfg_base::Result<devcfg_base::unique_fd> open_node(const std::string &path, int access);

// Whether `node` (what fstat found on a descriptor from open_node) is still the node file of
// the area at `path`. Fails, saying so, once the file was removed or replaced: a lock on the
// old one keeps nobody out.
devcfg_base::Result<> node_is_current(const std::string &path, const struct stat &node);

// For a program that takes the area out and puts it back later (scripts/vm's devcfg-area),
// under the node's lock, then the store's own lock, as a host writer takes them. load_existing reads
// as load() does, but a missing area file is not made: false then, and `out` is left as it
// is. store_if_unchanged replaces the area with `in` as store() does, under the same hold of
// the lock as the check that it still holds `expected` (kAreaSize bytes; nullptr: that there
// is still no area file); false, with nothing written, when it does not.
devcfg_base::Result<bool> load_existing(const std::string &path, uint8_t *out);
devcfg_base::Result<bool> store_if_unchanged(const std::string &path, const uint8_t *expected, const uint8_t *in);

}  // namespace sim_driver::area_store

#endif
