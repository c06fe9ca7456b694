// Complete parameter blocks for tests, built with the codec the way a slot write builds them.
#ifndef DEVCFG_TEST_BLOCKS_H
#define DEVCFG_TEST_BLOCKS_H

#include "cfgdevparam.h"

#include <array>
#include <initializer_list>

namespace devcfg_test {

using Block = std::array<uint8_t, DEVCFG_BLOCK_SIZE>;

// Header from `name` and `count`, one entry per value (those that fit), then the CRC-8.
inline Block built_block(const char *name, int count, std::initializer_list<int> values)
{
    Block b;
    b.fill(0xEE);
    init_devcfg_header(b.data(), name, count);
    for (int v : values) {
        write_devcfg_intparam(b.data(), v);
    }
    b[DEVCFG_CRC_OFFSET] = calculate_crc8(b.data(), DEVCFG_CRC_OFFSET);
    return b;
}

}  // namespace devcfg_test

#endif  // DEVCFG_TEST_BLOCKS_H
