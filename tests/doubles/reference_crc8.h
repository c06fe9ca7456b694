// CRC-8/MAXIM-DOW as the block format defines it, bit by bit, written apart from the library:
// the reference that the tests and the fuzz targets hold the library's table-driven CRC to.
#ifndef DEVCFG_TEST_REFERENCE_CRC8_H
#define DEVCFG_TEST_REFERENCE_CRC8_H

#include <cstddef>
#include <cstdint>

namespace devcfg_test {

inline uint8_t reference_crc8(const uint8_t *bytes, size_t length)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
        }
    }
    return crc;
}

}  // namespace devcfg_test

#endif  // DEVCFG_TEST_REFERENCE_CRC8_H
