// libFuzzer target for the block codec. The first 64 bytes of the input are a block, the next
// four (little-endian) the value to append. The codec must never touch a byte outside the
// block (it lives in an allocation of exactly 64 bytes, so AddressSanitizer sees any stray
// access), and wherever the format defines the answer it must give the answer of the model
// (tests/doubles/block_model.h), which follows the format's own description of the walk: the
// CRC-8, the header test, every entry read (result and value), and every append (result and
// the whole block).
// A failed read stores nothing; appends go on until the block is full.
#include "cfgdevparam.h"
#include "block_model.h"
#include "fuzz_support.h"
#include "reference_crc8.h"

#include <climits>
#include <cstring>
#include <memory>

namespace {

using devcfg_fuzz::require;

using devcfg_test::Found;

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
        const devcfg_test::ModelEntry model = devcfg_test::model_entry(block, index);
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
    require(analysis_param_header(block.get()) == devcfg_test::model_header(block.get()), "the header test");
    check_reads(block.get());

    // Append until the block is full (at most seven appends fit whatever it holds).
    for (int n = 0; n < 10; ++n) {
        uint8_t expected[DEVCFG_BLOCK_SIZE];
        std::memcpy(expected, block.get(), sizeof(expected));
        const int model_result = devcfg_test::model_append(expected, value);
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
