// struct flock with 64-bit offsets on 32-bit systems too: the F_OFD_ commands take no other.
#define _FILE_OFFSET_BITS 64

#include "node_lock.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace node_lock {

namespace {

using devcfg_base::Error;
using devcfg_base::Result;

static_assert(sizeof(static_cast<struct flock *>(nullptr)->l_start) == 8, "F_OFD_ locks need 64-bit offsets");

// The writer's mark: byte 0 of the node.
struct flock mark_range(short type)
{
    struct flock range;
    std::memset(&range, 0, sizeof(range));
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return range;
}

bool set_mark(int fd, short type)
{
    struct flock range = mark_range(type);
    return fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Whether another open file of the node holds a writer's mark (false where it cannot be told).
bool writer_waits(int fd)
{
    struct flock range = mark_range(F_WRLCK);
    return fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

long long elapsed_ms(const struct timespec &start)
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Who holds the flock that an exclusive try was refused: shared holders let a shared try in.
Holder holder_of_refused_exclusive(int fd)
{
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return Holder::shared;
    }
    return Holder::exclusive;
}

}  // namespace

Result<> take(int fd, Kind kind, long long wait_ms, Holder *holder)
{
    *holder = Holder::none;
    const bool exclusive = kind == Kind::exclusive;
    const bool marked = exclusive && set_mark(fd, F_RDLCK);
    struct timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    Result<> outcome;
    while (true) {
        const bool behind_writer = !exclusive && writer_waits(fd);
        if (!behind_writer) {
            if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
                break;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                outcome = Error{std::strerror(errno), errno};
                break;
            }
        }
        if (elapsed_ms(start) >= wait_ms) {
            *holder = behind_writer ? Holder::writer_waiting : exclusive ? holder_of_refused_exclusive(fd) : Holder::exclusive;
            outcome = Error{std::strerror(EWOULDBLOCK), EWOULDBLOCK};
            break;
        }
        const struct timespec pause = {0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    if (marked) {
        set_mark(fd, F_UNLCK);
    }
    return outcome;
}

}  // namespace node_lock
