// What the fuzz targets share: reading an input field by field, the check that ends a run on a
// broken promise, the fake driver's answers taken from the input, and the checks that hold
// after every call into the library.
#ifndef DEVCFG_FUZZ_SUPPORT_H
#define DEVCFG_FUZZ_SUPPORT_H

#include "device_double.h"
#include "log_lines.h"
#include "system_data.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace devcfg_fuzz {

// Ends the run: libFuzzer keeps the input as a crash, and the replay program fails.
inline void require(bool holds, const char *promise)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", promise);
        std::abort();
    }
}

// The input, read front to back; every byte past its end reads as 0, so that a short input
// still fills every field.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    // Four bytes, least significant first, as a two's complement value.
    int32_t i32()
    {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) {
            bits |= static_cast<uint32_t>(byte()) << (8 * i);
        }
        int32_t value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

    void bytes(uint8_t *out, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            out[i] = byte();
        }
    }

    // Up to `n` bytes into `out`, as many as the input still has; the rest of `out` is kept.
    void overlay(uint8_t *out, size_t n)
    {
        for (size_t i = 0; i < n && pos_ < size_; ++i) {
            out[i] = data_[pos_++];
        }
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

inline bool descriptor_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The descriptor that the fake hands out for the node: a real one, of /dev/null, that this
// program holds open. While the node is open the fake answers every call on it; a second close
// by the library reaches the real close and shows, since the descriptor is then closed.
inline int guard_descriptor()
{
    static const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    require(fd >= 0, "/dev/null opens");
    return fd;
}

// Whether descriptor 0, which the fake may hand out too, was open when the program started.
inline bool stdin_was_open()
{
    static const bool was_open = descriptor_open(0);
    return was_open;
}

// One answer of the fake driver, from nine bytes: bit 0 of the first fails the open, bit 1 has
// a successful open hand out descriptor 0 (a valid one) instead of the guard descriptor; then
// the ioctl result and the status word the driver leaves in the record.
inline devcfg_test::Response driver_answer(Input &in)
{
    devcfg_test::Response r;
    const uint8_t open = in.byte();
    r.open_fails = (open & 1) != 0;
    r.fd = (open & 2) != 0 ? 0 : guard_descriptor();
    r.ioctl_result = in.i32();
    r.status = in.i32();
    stdin_was_open();
    return r;
}

// What a transfer answered so returns: the ioctl result, or -1 when the open failed or the
// result or the status is negative.
inline int transfer_result(const devcfg_test::Response &r)
{
    return r.open_fails || r.ioctl_result < 0 || r.status < 0 ? -1 : r.ioctl_result;
}

// The number of events of one kind in the trace; for opens, only those that handed out a
// descriptor.
inline size_t count_events(devcfg_test::EventKind kind)
{
    size_t n = 0;
    for (size_t i = 0; i < devcfg_test::event_count(); ++i) {
        const devcfg_test::Event &e = devcfg_test::event(i);
        n += e.kind == kind && (kind != devcfg_test::EventKind::open || e.fd >= 0) ? 1 : 0;
    }
    return n;
}

// Fills the library's image with `area` inverted, unlike what a fetch of it brings, and keeps a
// copy in `before`, so that a change of the image shows.
inline void fill_image_unlike(const uint8_t *area, uint8_t (&before)[DEVCFG_IMAGE_SIZE])
{
    for (size_t i = 0; i < sizeof(before); ++i) {
        before[i] = static_cast<uint8_t>(~area[i]);
    }
    std::memcpy(devcfg_image, before, sizeof(devcfg_image));
}

// After a call into the library: the trace holds every event, each node descriptor that was
// handed out was closed once and none is open, and every line carries the library's tag.
inline void require_device_left_clean()
{
    using devcfg_test::EventKind;
    require(!devcfg_test::trace_overflowed(), "the trace holds every event");
    require(devcfg_test::open_node_count() == 0, "no control node descriptor is left open");
    require(count_events(EventKind::open) == count_events(EventKind::close),
            "every descriptor of the node that was opened is closed");
    require(descriptor_open(guard_descriptor()) && descriptor_open(0) == stdin_was_open(),
            "no descriptor of the node is closed twice");
    for (size_t i = 0; i < devcfg_test::event_count(); ++i) {
        const devcfg_test::Event &e = devcfg_test::event(i);
        require(e.kind != EventKind::log || std::strcmp(e.tag, DEVCFG_LOG_TAG) == 0,
                "every line carries the library's tag");
    }
}

}  // namespace devcfg_fuzz

#endif  // DEVCFG_FUZZ_SUPPORT_H
