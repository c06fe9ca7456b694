// libFuzzer target for the block codec. Any 64 bytes are a block; the codec must never touch a
// byte outside them (the block lives in an allocation of exactly 64 bytes, so AddressSanitizer
// sees any stray access), a failed read must store nothing, and a failed append must leave the
// block as it was.
#include "cfgdevparam.h"

#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < DEVCFG_BLOCK_SIZE) {
        return 0;
    }
    std::unique_ptr<uint8_t[]> block(new uint8_t[DEVCFG_BLOCK_SIZE]);
    std::memcpy(block.get(), data, DEVCFG_BLOCK_SIZE);
    const uint8_t crc = calculate_crc8(block.get(), DEVCFG_CRC_OFFSET);
    (void)crc;
    (void)analysis_param_header(block.get());

    for (int index = -1; index <= DEVCFG_MAX_INTPARAMS; ++index) {
        int out = 0x5EED;
        if (read_devcfg_intparam(block.get(), index, &out) != 0 && out != 0x5EED) {
            std::abort();  // a failed read stored something
        }
    }

    // Append until the block is full; each append changes only its own six entry-area bytes.
    const int value = size > DEVCFG_BLOCK_SIZE ? static_cast<int>(data[DEVCFG_BLOCK_SIZE]) * 16777619 : -1;
    for (int n = 0; n < 10; ++n) {
        uint8_t before[DEVCFG_BLOCK_SIZE];
        std::memcpy(before, block.get(), sizeof(before));
        const int result = write_devcfg_intparam(block.get(), value);
        if (result == DEVCFG_ERR_NO_ROOM) {
            if (std::memcmp(before, block.get(), sizeof(before)) != 0) {
                std::abort();  // a failed append changed the block
            }
            break;
        }
        if (result != 0) {
            std::abort();
        }
        int changed_from = -1;
        for (int i = 0; i < DEVCFG_BLOCK_SIZE; ++i) {
            if (before[i] != block[i]) {
                if (changed_from < 0) changed_from = i;
                if (i < DEVCFG_ENTRY_OFFSET || i >= DEVCFG_CRC_OFFSET || i >= changed_from + DEVCFG_INTPARAM_SIZE) {
                    std::abort();  // an append wrote outside its entry
                }
            }
        }
    }
    return 0;
}
