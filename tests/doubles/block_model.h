// A model of the parameter block, written apart from the library from the format's own
// description of it, byte positions and all: the header test, the walk to an entry, the
// append, and what a slot read makes of a fetched block. The fuzz targets hold the library's
// codec, its slot read and the tool's slot view to it; none of it calls the library.
#ifndef DEVCFG_TEST_BLOCK_MODEL_H
#define DEVCFG_TEST_BLOCK_MODEL_H

#include "reference_crc8.h"

#include <cstdint>
#include <cstring>

namespace devcfg_test {

// Bytes 0, 1 and 16 hold CC 55 and C0.
inline int model_header(const uint8_t *block)
{
    return block[0] == 0xCC && block[1] == 0x55 && block[16] == 0xC0 ? 0 : -1;
}

enum class Found {
    entry,    // the entry exists; `value` is what reading it yields
    missing,  // the format's answer is -1 with nothing stored
    open,     // the walk meets an entry that does not lie within the block: no answer is defined
};

struct ModelEntry {
    Found found;
    uint32_t value;
};

// Entry `index`: index 7 and above is refused, 0 and below is entry 0; the walk steps over
// entries by their stored lengths and ends at the first position that does not hold 0xC5.
// The value is the first four value bytes at most, least significant first.
inline ModelEntry model_entry(const uint8_t *block, int index)
{
    if (index > 6) {
        return {Found::missing, 0};
    }
    const int wanted = index < 0 ? 0 : index;
    int pos = 18;
    for (int k = 0;; ++k) {
        if (pos >= 64) {
            return {Found::open, 0};
        }
        if (block[pos] != 0xC5) {
            return {Found::missing, 0};
        }
        if (pos + 1 >= 64 || pos + 2 + block[pos + 1] > 64) {
            return {Found::open, 0};
        }
        const int length = block[pos + 1];
        if (k == wanted) {
            uint32_t value = 0;
            for (int i = 0; i < length && i < 4; ++i) {
                value |= static_cast<uint32_t>(block[pos + 2 + i]) << (8 * i);
            }
            return {Found::entry, value};
        }
        pos += 2 + length;
    }
}

// The block after appending `value`, and the result, exactly as the format describes the
// append: positions p count from byte 18; the walk stops at the first p that does not hold
// 0xC5 or once p reaches 45; a new entry needs p + 6 <= 45. This walk reads tag bytes only up
// to byte 62 and length bytes up to byte 63, so it is defined for every block.
inline int model_append(uint8_t *block, int32_t value)
{
    int p = 0;
    while (block[18 + p] == 0xC5) {
        p += block[19 + p] + 2;
        if (p >= 45) {
            break;
        }
    }
    if (p + 6 > 45) {
        return -3;
    }
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    block[18 + p] = 0xC5;
    block[19 + p] = 4;
    for (int i = 0; i < 4; ++i) {
        block[20 + p + i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    return 0;
}

// Entries 0 to 6 in order, up to the first that the block does not hold: their values, and
// whether the walk then met an entry outside the block (`open`), after which the format
// defines nothing.
struct ModelEntries {
    int count;
    int32_t values[7];
    bool open;
};

inline ModelEntries model_entries(const uint8_t *block)
{
    ModelEntries e{};
    for (; e.count < 7; ++e.count) {
        const ModelEntry entry = model_entry(block, e.count);
        if (entry.found != Found::entry) {
            e.open = entry.found == Found::open;
            break;
        }
        std::memcpy(&e.values[e.count], &entry.value, sizeof(entry.value));
    }
    return e;
}

// What a slot read of `block`, fetched by a successful transfer, returns: -2 when byte 63 is
// not the CRC-8 of bytes 0 to 62, else -1 for a bad header, else the number of entries from
// entry 0 (7 at most), or -1 without entry 0. The values are `entries`'. When `entries.open`,
// the result is defined only as far as the entries go: at least their count (or -1 without
// any), with the record written at their indexes as the model says and at the indexes from
// the result on not at all.
struct ModelSlotRead {
    int result;
    bool checksum_matches;
    bool header_valid;
    ModelEntries entries;
};

inline ModelSlotRead model_slot_read(const uint8_t *block)
{
    ModelSlotRead r{};
    r.checksum_matches = reference_crc8(block, 63) == block[63];
    r.header_valid = model_header(block) == 0;
    r.entries = model_entries(block);
    if (!r.checksum_matches) {
        r.result = -2;
    } else if (!r.header_valid) {
        r.result = -1;
    } else {
        r.result = r.entries.count > 0 ? r.entries.count : -1;
    }
    return r;
}

// Whether a slot read's `result` agrees with the model: exactly, or where the format leaves
// the rest of the entries open, any count from the model's on (or -1 with no entry read).
inline bool model_allows_result(const ModelSlotRead &m, int result)
{
    if (!m.checksum_matches || !m.header_valid || !m.entries.open) {
        return result == m.result;
    }
    return result == m.result || (result >= m.entries.count && result >= 1 && result <= 7);
}

}  // namespace devcfg_test

#endif  // DEVCFG_TEST_BLOCK_MODEL_H
