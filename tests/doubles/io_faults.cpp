// read(), write(), fsync() and rename() in front of libc. This file does not include <unistd.h>, whose
// declarations (with _FORTIFY_SOURCE, redirects) would clash with the definitions below.
#include "io_faults.h"

#include <cerrno>
#include <dlfcn.h>
#include <sys/types.h>

namespace {

using transfer_fn = ssize_t (*)(int, void *, size_t);

struct Armed {
    bool on = false;
    io_faults::Plan plan;
    io_faults::Counts counts;
};

Armed g_reads;
Armed g_writes;
// The call that fails next, and with what (0: none).
io_faults::Call g_failing = io_faults::Call::fsync;
int g_failing_errno = 0;

template <typename Fn>
Fn real_call(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Whether this call of `call` is the one planned to fail; it fails once.
bool fails_now(io_faults::Call call)
{
    if (g_failing_errno == 0 || g_failing != call) {
        return false;
    }
    errno = g_failing_errno;
    g_failing_errno = 0;
    return true;
}

// Runs one call under `armed`: the fault it plans, or the real call with at most max_bytes.
ssize_t faulted(Armed &armed, const char *name, int fd, void *bytes, size_t size)
{
    static transfer_fn real_read = reinterpret_cast<transfer_fn>(dlsym(RTLD_NEXT, "read"));
    static transfer_fn real_write = reinterpret_cast<transfer_fn>(dlsym(RTLD_NEXT, "write"));
    const transfer_fn real = name[0] == 'r' ? real_read : real_write;
    if (!armed.on || fd <= 2) {
        return real(fd, bytes, size);
    }
    const io_faults::Plan &plan = armed.plan;
    const int call = ++armed.counts.calls;
    if (plan.fail_after >= 0 && call > plan.fail_after) {
        errno = plan.fail_errno;
        return -1;
    }
    if (plan.interrupt_every > 0 && (call - 1) % plan.interrupt_every == 0) {
        ++armed.counts.interrupted;
        errno = EINTR;
        return -1;
    }
    if (plan.max_bytes > 0 && size > plan.max_bytes) {
        size = plan.max_bytes;
    }
    return real(fd, bytes, size);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t read(int fd, void *bytes, size_t size)
{
    return faulted(g_reads, "read", fd, bytes, size);
}

extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void *bytes, size_t size)
{
    return faulted(g_writes, "write", fd, const_cast<void *>(bytes), size);
}

extern "C" __attribute__((visibility("default"))) int fsync(int fd)
{
    static const auto real = real_call<int (*)(int)>("fsync");
    return fd > 2 && fails_now(io_faults::Call::fsync) ? -1 : real(fd);
}

extern "C" __attribute__((visibility("default"))) int rename(const char *from, const char *to)
{
    static const auto real = real_call<int (*)(const char *, const char *)>("rename");
    return fails_now(io_faults::Call::rename) ? -1 : real(from, to);
}

namespace io_faults {

void fail_next(Call call, int error)
{
    g_failing = call;
    g_failing_errno = error;
}

void arm_reads(const Plan &plan) { g_reads = Armed{true, plan, {}}; }
void arm_writes(const Plan &plan) { g_writes = Armed{true, plan, {}}; }
void disarm()
{
    g_reads.on = false;
    g_writes.on = false;
    g_failing_errno = 0;
}
Counts read_counts() { return g_reads.counts; }
Counts write_counts() { return g_writes.counts; }

}  // namespace io_faults
