// libFuzzer target for the block codec. The first 64 bytes of the input are a block, the next
// four (little-endian) the value to append. The codec must never touch a byte outside the
// block (it lives in an allocation of exactly 64 bytes, so AddressSanitizer sees any stray
// access), and wherever the format defines the answer it must give the answer of the small
// model below, which follows the format's own description of the walk: the CRC-8, the header
// test, every entry read (result and value), and every append (result and the whole block).
// A failed read stores nothing; appends go on until the block is full.
#include "cfgdevparam.h"
#include "fuzz_support.h"
#include "reference_crc8.h"

#include <climits>
#include <cstring>
#include <memory>

namespace {

using devcfg_fuzz::require;

// The model. Positions are byte offsets in the block.

int model_header(const uint8_t *block)
{
    return block[0] == 0xCC && block[1] == 0x55 && block[16] == 0xC0 ? 0 : -1;
}

enum class Found {
    entry,    // the entry exists; `value` is what reading it yields
    missing,  // the format's answer is -1 with nothing stored
    open,     // the walk meets an entry that does not lie within the block: no answer is defined
};

struct ModelRead {
    Found found;
    uint32_t value;
};

// Entry `index`: index 7 and above is refused, 0 and below is entry 0; the walk steps over
// entries by their stored lengths and ends at the first position that does not hold 0xC5.
ModelRead model_read(const uint8_t *block, int index)
{
    if (index > 6) {
        return {Found::missing, 0};
    }
    const int wanted = index < 0 ? 0 : index;
    int pos = DEVCFG_ENTRY_OFFSET;
    for (int k = 0;; ++k) {
        if (pos >= DEVCFG_BLOCK_SIZE) {
            return {Found::open, 0};
        }
        if (block[pos] != DEVCFG_INTPARAM_TAG) {
            return {Found::missing, 0};
        }
        if (pos + 1 >= DEVCFG_BLOCK_SIZE || pos + 2 + block[pos + 1] > DEVCFG_BLOCK_SIZE) {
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
int model_append(uint8_t *block, int32_t value)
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

// Every entry index the reader may be given, and then some.
constexpr int kIndexes[] = {INT_MIN, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, INT_MAX};

void check_reads(const uint8_t *block)
{
    for (int index : kIndexes) {
        constexpr int kUntouched = 0x5EED;
        int out = kUntouched;
        const int result = read_devcfg_intparam(block, index, &out);
        require(result == 0 || result == DEVCFG_ERR_GENERAL, "an entry read returns 0 or -1");
        require(result == 0 || out == kUntouched, "a failed entry read stores nothing");
        const ModelRead model = model_read(block, index);
        if (model.found == Found::entry) {
            uint32_t bits;
            std::memcpy(&bits, &out, sizeof(bits));
            require(result == 0 && bits == model.value, "an entry read yields the entry's value");
        } else if (model.found == Found::missing) {
            require(result == DEVCFG_ERR_GENERAL, "a missing entry or an index above 6 reads as -1");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < DEVCFG_BLOCK_SIZE) {
        return 0;
    }
    std::unique_ptr<uint8_t[]> block(new uint8_t[DEVCFG_BLOCK_SIZE]);
    std::memcpy(block.get(), data, DEVCFG_BLOCK_SIZE);
    devcfg_fuzz::Input tail(data + DEVCFG_BLOCK_SIZE, size - DEVCFG_BLOCK_SIZE);
    const int32_t value = size > DEVCFG_BLOCK_SIZE ? tail.i32() : -1;

    require(calculate_crc8(block.get(), DEVCFG_CRC_OFFSET) == devcfg_test::reference_crc8(block.get(), DEVCFG_CRC_OFFSET),
            "the CRC-8 of bytes 0 to 62");
    require(calculate_crc8(block.get(), 0) == 0, "the CRC-8 of no bytes is 0");
    require(analysis_param_header(block.get()) == model_header(block.get()), "the header test");
    check_reads(block.get());

    // Append until the block is full (at most seven appends fit whatever it holds).
    for (int n = 0; n < 10; ++n) {
        uint8_t expected[DEVCFG_BLOCK_SIZE];
        std::memcpy(expected, block.get(), sizeof(expected));
        const int model_result = model_append(expected, value);
        const int result = write_devcfg_intparam(block.get(), value);
        require(result == model_result, "an append's result");
        require(std::memcmp(expected, block.get(), sizeof(expected)) == 0,
                "an append writes its entry where the walk ends, and a failed one changes nothing");
        if (result != 0) {
            break;
        }
        check_reads(block.get());
    }
    return 0;
}
