// Sends raw requests to the control node, for the tests of the simulated driver: whole areas
// of one repeated byte (to see whether a reader ever gets a mixture), requests the library
// never sends, and an ioctl on another descriptor that must reach the real call.
//
//   area_probe fill BYTE COUNT          COUNT writes of an area of BYTE
//   area_probe check COUNT BYTE...      COUNT reads; each area must be all one of the BYTEs
//   area_probe threads N COUNT          N threads at once, COUNT requests each; prints how
//                                       many the driver failed with EIO (the ioctl fault)
//   area_probe send CODE MAGIC [NUMBER] one request; prints "ioctl R errno E status S"
//   area_probe send-null                one request with a null record; prints as send
//   area_probe send-many COUNT CODE MAGIC
//                                       COUNT requests, the magic one more each time; prints
//                                       "COUNT requests, F failed"
//   area_probe hold FILE SECONDS [ex]   opens FILE read-only, holds a shared flock on it (with
//                                       ex, an exclusive one) for SECONDS; prints "held" once
//                                       it has it
//   area_probe lock FILE SECONDS [ex]   the same, but takes the lock as devcfg does
//                                       (common/node_lock.h: with ex, the writer's mark, then
//                                       the flock), waiting for it at most SECONDS; prints
//                                       "held", then holds it until killed (exit 1 when it
//                                       was not had in time)
//   area_probe pipe-ioctl               FIONREAD on a pipe holding 3 bytes; prints the count
//   area_probe send-readonly BYTE       one write of an area of BYTE whose record is in
//                                       read-only memory; prints as send (for a node behind
//                                       a kernel: the preloaded simulator writes the status
//                                       into the record itself, and faults)
//   area_probe send-split FIRST LAST BYTE
//                                       for each N from FIRST to LAST, one write of an area of
//                                       BYTE whose record has its first N bytes in writable
//                                       memory and the rest in read-only memory, each followed
//                                       by a read; prints "writes with FIRST to LAST writable
//                                       bytes: R refused with EFAULT, S changed the area"
//   area_probe locked-write BYTE        opens the node, holds an exclusive flock on it, prints
//                                       "held", and once a line comes on stdin sends a write
//                                       of an area of BYTE on it; prints as send
//   area_probe hold-fd0 FILE SECONDS    closes descriptor 0, then holds an exclusive flock on
//                                       FILE opened read-only (it lands on descriptor 0) for
//                                       SECONDS; prints "held on 0" once it has it
//
// fill and check fail when they end with more descriptors open than they began with. With
// AREA_PROBE_SIGNALLED=FILE, the probe writes its pid and a newline to FILE once its handler is
// set; SIGUSR1 then interrupts a waiting call (no SA_RESTART) and writes "x" to FILE, so that a
// test can tell it was delivered.
#include "node_lock.h"
#include "rpmb_ctl.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int g_signalled_fd = -1;

void on_usr1(int)
{
    if (g_signalled_fd >= 0 && write(g_signalled_fd, "x", 1) != 1) {
        _exit(3);
    }
}

void catch_usr1()
{
    const char *mark = std::getenv("AREA_PROBE_SIGNALLED");
    if (mark == nullptr) {
        return;
    }
    g_signalled_fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct sigaction sa {};
    sa.sa_handler = on_usr1;
    sigaction(SIGUSR1, &sa, nullptr);
    if (g_signalled_fd >= 0) {
        dprintf(g_signalled_fd, "%ld\n", static_cast<long>(getpid()));
    }
}

// The number of this process's open descriptors.
long open_descriptors()
{
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    long n = 0;
    while (readdir(dir) != nullptr) {
        ++n;
    }
    closedir(dir);
    return n;
}

// A command's status, after checking that it left no descriptor open.
int no_descriptor_left(int status, long before)
{
    const long after = open_descriptors();
    if (after != before) {
        std::fprintf(stderr, "area_probe: %ld descriptors open at the end, %ld at the start\n", after, before);
        return 1;
    }
    return status;
}

unsigned long number(const char *text) { return std::strtoul(text, nullptr, 0); }

// One request on a fresh descriptor, as the library makes it. Returns the ioctl result, or
// -1 when the node cannot be opened.
int transfer(rpmb_ctl_request_t &r, unsigned long request_number = RPMB_CTL_IOCTL)
{
    const int fd = open(RPMB_CTL_NODE, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int ret = ioctl(fd, request_number, &r);
    const int saved = errno;
    close(fd);
    errno = saved;
    return ret;
}

int fill(uint8_t byte, long count)
{
    for (long i = 0; i < count; ++i) {
        rpmb_ctl_request_t r{RPMB_CTL_CODE_WRITE, 0, RPMB_CTL_MAGIC, 0, {}};
        std::memset(r.data, byte, sizeof(r.data));
        if (transfer(r) < 0 || r.status < 0) {
            std::fprintf(stderr, "area_probe: write %ld of 0x%02x failed\n", i, byte);
            return 1;
        }
    }
    return 0;
}

int check(long count, const std::set<uint8_t> &allowed)
{
    for (long i = 0; i < count; ++i) {
        rpmb_ctl_request_t r{RPMB_CTL_CODE_READ, 0, RPMB_CTL_MAGIC, 0, {}};
        if (transfer(r) < 0 || r.status < 0) {
            std::fprintf(stderr, "area_probe: read %ld failed\n", i);
            return 1;
        }
        const uint8_t first = r.data[0];
        for (size_t k = 0; k < sizeof(r.data); ++k) {
            if (r.data[k] != first || allowed.count(first) == 0) {
                std::fprintf(stderr, "area_probe: read %ld: byte %zu is 0x%02x, byte 0 is 0x%02x: not an area written\n",
                             i, k, r.data[k], first);
                return 1;
            }
        }
    }
    return 0;
}

// One request of a thread, as the library makes it: a write of an area of `byte`, or a read
// whose area must be all one of the `allowed` bytes. Returns 1 when the driver failed it as
// the simulator's ioctl fault does (EIO), 0 when it succeeded, and -1, after a message, for
// any other answer.
int threaded_request(bool write, uint8_t byte, const std::set<uint8_t> &allowed)
{
    rpmb_ctl_request_t r{write ? RPMB_CTL_CODE_WRITE : RPMB_CTL_CODE_READ, 0, RPMB_CTL_MAGIC, 0, {}};
    if (write) {
        std::memset(r.data, byte, sizeof(r.data));
    }
    const int ret = transfer(r);
    if (ret == -1 && errno == EIO) {
        return 1;
    }
    if (ret != 0 || r.status != 0) {
        std::fprintf(stderr, "area_probe: a %s answered ioctl %d (%s) status %d\n", write ? "write" : "read", ret,
                     ret < 0 ? std::strerror(errno) : "no error", r.status);
        return -1;
    }
    for (size_t k = 0; !write && k < sizeof(r.data); ++k) {
        if (r.data[k] != r.data[0] || allowed.count(r.data[0]) == 0) {
            std::fprintf(stderr, "area_probe: a read got byte %zu 0x%02x, byte 0 0x%02x: not an area written\n", k,
                         r.data[k], r.data[0]);
            return -1;
        }
    }
    return 0;
}

// N threads of this one process sending COUNT requests each at once. Thread t writes areas of
// the byte 0x41 + t, one request in eight, and reads in between. Prints how many requests the
// driver failed with EIO; fails when any other request did not succeed or a read got anything
// but the zero area or one a thread wrote, whole.
int threads(long thread_count, long count)
{
    std::set<uint8_t> allowed{0x00};
    for (long t = 0; t < thread_count; ++t) {
        allowed.insert(static_cast<uint8_t>(0x41 + t));
    }
    std::vector<long> faulted(static_cast<size_t>(thread_count), 0);
    std::vector<int> failed(static_cast<size_t>(thread_count), 0);
    std::vector<std::thread> running;
    for (long t = 0; t < thread_count; ++t) {
        running.emplace_back([&allowed, &faulted, &failed, t, count] {
            for (long i = 0; i < count; ++i) {
                const int answer = threaded_request(i % 8 == 0, static_cast<uint8_t>(0x41 + t), allowed);
                if (answer < 0) {
                    failed[t] = 1;
                    return;
                }
                faulted[t] += answer;
            }
        });
    }
    long total = 0;
    int status = 0;
    for (long t = 0; t < thread_count; ++t) {
        running[t].join();
        total += faulted[t];
        status |= failed[t];
    }
    std::printf("%ld\n", total);
    return status;
}

// errno is the call's only when it failed: a call that succeeds may leave any value there.
void print_answer(int ret, int status)
{
    const int error = ret < 0 ? errno : 0;
    const char *name = error == 0        ? "0"
                       : error == EINVAL ? "EINVAL"
                       : error == ENOTTY ? "ENOTTY"
                       : error == EFAULT ? "EFAULT"
                                         : std::strerror(error);
    std::printf("ioctl %d errno %s status %d\n", ret, name, status);
}

int send(uint32_t code, uint32_t magic, unsigned long request_number)
{
    rpmb_ctl_request_t r{code, 0, magic, 0, {}};
    errno = 0;
    const int ret = transfer(r, request_number);
    print_answer(ret, r.status);
    return 0;
}

int send_readonly(uint8_t byte)
{
    const size_t size = (sizeof(rpmb_ctl_request_t) + 4095) / 4096 * 4096;
    void *page = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        std::perror("area_probe: send-readonly");
        return 1;
    }
    auto *r = static_cast<rpmb_ctl_request_t *>(page);
    *r = rpmb_ctl_request_t{RPMB_CTL_CODE_WRITE, 0, RPMB_CTL_MAGIC, 0, {}};
    std::memset(r->data, byte, sizeof(r->data));
    if (mprotect(page, size, PROT_READ) != 0) {
        std::perror("area_probe: send-readonly");
        return 1;
    }
    errno = 0;
    const int ret = transfer(*r);
    print_answer(ret, r->status);
    return 0;
}

int send_split(size_t first, size_t last, uint8_t byte)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto *pages = static_cast<uint8_t *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    rpmb_ctl_request_t before{RPMB_CTL_CODE_READ, 0, RPMB_CTL_MAGIC, 0, {}};
    if (pages == MAP_FAILED || last >= sizeof(rpmb_ctl_request_t) || first > last || transfer(before) != 0) {
        std::fprintf(stderr, "area_probe: send-split: cannot start: %s\n", std::strerror(errno));
        return 1;
    }
    rpmb_ctl_request_t write{RPMB_CTL_CODE_WRITE, 0, RPMB_CTL_MAGIC, 0, {}};
    std::memset(write.data, byte, sizeof(write.data));
    const int fd = open(RPMB_CTL_NODE, O_RDWR | O_CLOEXEC);
    long refused = 0, changed = 0;
    for (size_t n = first; n <= last; ++n) {
        // The record begins n bytes before the read-only page.
        uint8_t *record = pages + page - n;
        if (mprotect(pages + page, page, PROT_READ | PROT_WRITE) != 0) {
            return 1;
        }
        std::memcpy(record, &write, sizeof(write));
        if (mprotect(pages + page, page, PROT_READ) != 0) {
            return 1;
        }
        refused += ioctl(fd, RPMB_CTL_IOCTL, static_cast<void *>(record)) == -1 && errno == EFAULT;
        rpmb_ctl_request_t after{RPMB_CTL_CODE_READ, 0, RPMB_CTL_MAGIC, 0, {}};
        changed += ioctl(fd, RPMB_CTL_IOCTL, &after) != 0 || std::memcmp(after.data, before.data, sizeof(after.data)) != 0;
    }
    close(fd);
    munmap(pages, 2 * page);
    std::printf("writes with %zu to %zu writable bytes: %ld refused with EFAULT, %ld changed the area\n", first, last,
                refused, changed);
    return 0;
}

int locked_write(uint8_t byte)
{
    const int fd = open(RPMB_CTL_NODE, O_RDWR | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        std::fprintf(stderr, "area_probe: locked-write: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof(line), stdin) == nullptr) {
        return 1;
    }
    rpmb_ctl_request_t r{RPMB_CTL_CODE_WRITE, 0, RPMB_CTL_MAGIC, 0, {}};
    std::memset(r.data, byte, sizeof(r.data));
    errno = 0;
    const int ret = ioctl(fd, RPMB_CTL_IOCTL, &r);
    print_answer(ret, r.status);
    return 0;
}

int hold_fd0(const char *file, unsigned seconds)
{
    close(0);
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd != 0 || flock(fd, LOCK_EX) != 0) {
        std::fprintf(stderr, "area_probe: hold-fd0 %s: descriptor %d: %s\n", file, fd, std::strerror(errno));
        return 1;
    }
    std::printf("held on 0\n");
    std::fflush(stdout);
    sleep(seconds);
    return 0;
}

int send_many(long count, uint32_t code, uint32_t magic)
{
    long failed = 0;
    for (long i = 0; i < count; ++i) {
        rpmb_ctl_request_t r{code, 0, static_cast<uint32_t>(magic + i), 0, {}};
        failed += transfer(r, RPMB_CTL_IOCTL) != 0;
    }
    std::printf("%ld requests, %ld failed\n", count, failed);
    return 0;
}

int send_null()
{
    const int fd = open(RPMB_CTL_NODE, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::perror("area_probe: send-null");
        return 1;
    }
    errno = 0;
    const int ret = ioctl(fd, RPMB_CTL_IOCTL, nullptr);
    const int saved = errno;
    close(fd);
    errno = saved;
    print_answer(ret, 0);
    return 0;
}

int hold(const char *file, unsigned seconds, bool exclusive)
{
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        std::fprintf(stderr, "area_probe: hold %s: %s\n", file, std::strerror(errno));
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    sleep(seconds);
    return 0;
}

int lock(const char *file, unsigned seconds, bool exclusive)
{
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    node_lock::Holder holder = node_lock::Holder::none;
    if (fd < 0) {
        std::fprintf(stderr, "area_probe: lock %s: %s\n", file, std::strerror(errno));
        return 1;
    }
    const devcfg_base::Result<> taken =
        node_lock::take(fd, exclusive ? node_lock::Kind::exclusive : node_lock::Kind::shared, seconds * 1000LL, &holder);
    if (!taken.ok()) {
        std::fprintf(stderr, "area_probe: lock %s: %s\n", file, taken.error().message.c_str());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    pause();
    return 0;
}

int pipe_ioctl()
{
    int fds[2];
    int pending = -1;
    if (pipe(fds) != 0 || write(fds[1], "abc", 3) != 3 || ioctl(fds[0], FIONREAD, &pending) != 0) {
        std::perror("area_probe: pipe-ioctl");
        return 1;
    }
    std::printf("%d\n", pending);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    catch_usr1();
    const long descriptors = open_descriptors();
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "fill" && argc == 4) {
        return no_descriptor_left(fill(static_cast<uint8_t>(number(argv[2])), std::atol(argv[3])), descriptors);
    }
    if (cmd == "check" && argc >= 4) {
        std::set<uint8_t> allowed;
        for (int i = 3; i < argc; ++i) {
            allowed.insert(static_cast<uint8_t>(number(argv[i])));
        }
        return no_descriptor_left(check(std::atol(argv[2]), allowed), descriptors);
    }
    if (cmd == "threads" && argc == 4 && std::atol(argv[2]) > 0 && std::atol(argv[2]) <= 64) {
        return no_descriptor_left(threads(std::atol(argv[2]), std::atol(argv[3])), descriptors);
    }
    if (cmd == "send" && (argc == 4 || argc == 5)) {
        return send(static_cast<uint32_t>(number(argv[2])), static_cast<uint32_t>(number(argv[3])),
                    argc == 5 ? number(argv[4]) : RPMB_CTL_IOCTL);
    }
    if (cmd == "send-many" && argc == 5) {
        return send_many(std::atol(argv[2]), static_cast<uint32_t>(number(argv[3])),
                         static_cast<uint32_t>(number(argv[4])));
    }
    if (cmd == "send-null" && argc == 2) {
        return send_null();
    }
    if (cmd == "hold" && (argc == 4 || (argc == 5 && std::strcmp(argv[4], "ex") == 0))) {
        return hold(argv[2], static_cast<unsigned>(std::atol(argv[3])), argc == 5);
    }
    if (cmd == "lock" && (argc == 4 || (argc == 5 && std::strcmp(argv[4], "ex") == 0))) {
        return lock(argv[2], static_cast<unsigned>(std::atol(argv[3])), argc == 5);
    }
    if (cmd == "send-readonly" && argc == 3) {
        return send_readonly(static_cast<uint8_t>(number(argv[2])));
    }
    if (cmd == "send-split" && argc == 5) {
        return send_split(number(argv[2]), number(argv[3]), static_cast<uint8_t>(number(argv[4])));
    }
    if (cmd == "locked-write" && argc == 3) {
        return locked_write(static_cast<uint8_t>(number(argv[2])));
    }
    if (cmd == "hold-fd0" && argc == 4) {
        return hold_fd0(argv[2], static_cast<unsigned>(std::atol(argv[3])));
    }
    if (cmd == "pipe-ioctl" && argc == 2) {
        return pipe_ioctl();
    }
    std::fprintf(stderr, "usage: area_probe fill BYTE COUNT | check COUNT BYTE... | threads N COUNT | send CODE MAGIC [NUMBER] | send-many COUNT CODE MAGIC | send-null | hold FILE SECONDS [ex] | lock FILE SECONDS [ex] | pipe-ioctl | send-readonly BYTE | send-split FIRST LAST BYTE | locked-write BYTE | hold-fd0 FILE SECONDS\n");
    return 2;
}
