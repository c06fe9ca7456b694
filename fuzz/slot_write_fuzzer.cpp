// libFuzzer target for write_dev_params with any name, count and values. The input, in order:
//   27 bytes  the driver's answers to the fetch, the send and the second fetch, nine bytes each
//             (open failure, descriptor, ioctl result, status)
//   4 bytes   the slot index, any int
//   4 bytes   the count, any int; one above kMaxCount is taken modulo kMaxCount + 1
//   32 bytes  the name: its bytes up to the first zero (a zero follows the field)
//   32 bytes  eight values; the values past the eighth repeat them
//   2048      the stored area
// (missing bytes read as 0, but those of the area keep a pattern in which every slot differs, so
// that a short input still shows a slot sent other than as fetched). Checked: the result is the one the answers call for; the block
// sent is the one the codec builds from the name, the count and the first seven values, and
// the other 31 slots are sent exactly as fetched; the image and the stored area afterwards;
// after a call whose transfers all succeeded, a read of the slot gives back its values; the
// node is always closed.
#include "blocks.h"
#include "cfgdevparam.h"
#include "device_double.h"
#include "fuzz_support.h"
#include "system_data.h"

#include <algorithm>
#include <cstring>

namespace {

using devcfg_fuzz::require;
using devcfg_test::Block;

// Every value past the seventh only gets its two log lines, so a count above this one takes no
// new path; negative counts still reach every count byte.
constexpr int kMaxCount = 64;
constexpr int kGivenValues = 8;
constexpr int kTransfers = 3;  // fetch, send, fetch again

// The block that a write of `count` values must place in the slot.
Block expected_block(const char *name, int count, const int *v)
{
    using devcfg_test::built_block;
    switch (std::clamp(count, 0, DEVCFG_MAX_INTPARAMS)) {
    case 0: return built_block(name, count, {});
    case 1: return built_block(name, count, {v[0]});
    case 2: return built_block(name, count, {v[0], v[1]});
    case 3: return built_block(name, count, {v[0], v[1], v[2]});
    case 4: return built_block(name, count, {v[0], v[1], v[2], v[3]});
    case 5: return built_block(name, count, {v[0], v[1], v[2], v[3], v[4]});
    case 6: return built_block(name, count, {v[0], v[1], v[2], v[3], v[4], v[5]});
    default: return built_block(name, count, {v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
    }
}

// The data of the request that the ioctl event `n` (0 first) carried, or null.
const uint8_t *sent_data(size_t n)
{
    const auto sent = devcfg_test::sent_requests();
    constexpr size_t kDataOffset = 16;
    return n < sent.size() ? sent[n] + kDataOffset : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    devcfg_fuzz::Input in(data, size);
    devcfg_test::Response answers[kTransfers];
    for (auto &a : answers) {
        a = devcfg_fuzz::driver_answer(in);
    }
    const int slot = in.i32();
    int count = in.i32();
    if (count > kMaxCount) {
        count %= kMaxCount + 1;
    }
    char name[33] = {};
    in.bytes(reinterpret_cast<uint8_t *>(name), sizeof(name) - 1);
    int values[kMaxCount];
    for (int i = 0; i < kGivenValues; ++i) {
        values[i] = in.i32();
    }
    for (int i = kGivenValues; i < kMaxCount; ++i) {
        values[i] = values[i % kGivenValues];
    }

    devcfg_test::reset();
    for (const auto &a : answers) {
        devcfg_test::queue_response(a);
    }
    uint8_t *area = devcfg_test::area();
    for (size_t i = 0; i < devcfg_test::kAreaSize; ++i) {
        area[i] = static_cast<uint8_t>(i * 7 + i / DEVCFG_BLOCK_SIZE);
    }
    in.overlay(area, devcfg_test::kAreaSize);
    uint8_t fetched[DEVCFG_IMAGE_SIZE];
    std::memcpy(fetched, area, sizeof(fetched));
    uint8_t image_before[DEVCFG_IMAGE_SIZE];
    devcfg_fuzz::fill_image_unlike(fetched, image_before);

    const int result = write_dev_params(slot, name, count, values);

    // The result of the first transfer that fails, or of the last one; a slot out of range is
    // refused before any transfer.
    const bool in_range = slot >= 0 && slot < DEVCFG_SLOT_COUNT;
    int transfers = 0;
    int expected = DEVCFG_ERR_GENERAL;
    while (in_range && transfers < kTransfers) {
        expected = devcfg_fuzz::transfer_result(answers[transfers++]);
        if (expected < 0) {
            break;
        }
    }
    require(result == expected, "a slot write returns the result of the transfer that ended it");
    size_t requests = 0;
    for (int t = 0; t < transfers; ++t) {
        requests += answers[t].open_fails ? 0 : 1;
    }
    require(devcfg_fuzz::count_events(devcfg_test::EventKind::ioctl) == requests,
            "a write stops at the first transfer that fails");
    devcfg_fuzz::require_device_left_clean();
    if (transfers < 2) {
        require(std::memcmp(devcfg_image, image_before, sizeof(devcfg_image)) == 0,
                "a write whose first fetch fails leaves the image as it was");
        return 0;
    }

    // The area with the new block in the slot: what is sent, and what the image holds after.
    const Block block = expected_block(name, count, values);
    uint8_t written[DEVCFG_IMAGE_SIZE];
    std::memcpy(written, fetched, sizeof(written));
    std::memcpy(written + DEVCFG_BLOCK_SIZE * slot, block.data(), block.size());
    if (!answers[1].open_fails) {
        require(std::memcmp(sent_data(1), written, sizeof(written)) == 0,
                "the area sent holds the codec's block in the slot and the other slots as fetched");
    }
    require(std::memcmp(devcfg_image, written, sizeof(devcfg_image)) == 0,
            "after the send the image holds the area with the new block");
    if (result < 0) {
        return 0;
    }
    require(std::memcmp(area, written, sizeof(written)) == 0, "the stored area holds the new block");

    // The slot reads back: entries 0 to n - 1 hold the first n values, n = min(count, 7).
    devcfg_intparams back;
    std::memset(&back, 0, sizeof(back));
    const int stored = std::clamp(count, 0, DEVCFG_MAX_INTPARAMS);
    require(read_dev_params(slot, &back) == (stored > 0 ? stored : DEVCFG_ERR_GENERAL), "the slot reads back");
    require(std::equal(values, values + stored, back.values), "the slot's values read back");
    devcfg_fuzz::require_device_left_clean();
    return 0;
}
