// What the fuzz targets share: reading an input field by field, the check that ends a run on a
// broken promise, the fake driver's answers taken from the input, and the checks that hold
// after every call into the library.
#ifndef DEVCFG_FUZZ_SUPPORT_H
#define DEVCFG_FUZZ_SUPPORT_H

#include "device_double.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// One answer of the fake driver, from nine bytes: bit 0 of the first fails the open, its other
// seven bits are the descriptor that a successful open hands out (0 is a valid one); then the
// ioctl result and the status word the driver leaves in the record.
inline devcfg_test::Response driver_answer(Input &in)
{
    devcfg_test::Response r;
    const uint8_t open = in.byte();
    r.open_fails = (open & 1) != 0;
    r.fd = open >> 1;
    r.ioctl_result = in.i32();
    r.status = in.i32();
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

// After a call into the library: the trace holds every event, each node descriptor that was
// handed out was closed and none is open, and every line carries the library's tag.
inline void require_device_left_clean()
{
    using devcfg_test::EventKind;
    require(!devcfg_test::trace_overflowed(), "the trace holds every event");
    require(devcfg_test::open_node_count() == 0, "no control node descriptor is left open");
    require(count_events(EventKind::open) == count_events(EventKind::close),
            "every descriptor of the node that was opened is closed");
    for (size_t i = 0; i < devcfg_test::event_count(); ++i) {
        const devcfg_test::Event &e = devcfg_test::event(i);
        require(e.kind != EventKind::log || std::strcmp(e.tag, "devcfg_lib") == 0,
                "every line carries the tag devcfg_lib");
    }
}

}  // namespace devcfg_fuzz

#endif  // DEVCFG_FUZZ_SUPPORT_H
