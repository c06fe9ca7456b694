// The fixture of every benchmark: the block of a case and a fresh fake device holding it.
#include "devcfg_bench.h"

#include "device_double.h"

#include <cstring>

namespace devcfg_bench {
namespace {

uint8_t g_area_to_send[DEVCFG_IMAGE_SIZE];

}  // namespace

Block bench_block(int values)
{
    Block b;
    init_devcfg_header(b.data(), kName, values);
    for (int i = 0; i < values; ++i) {
        write_devcfg_intparam(b.data(), kValues[i]);
    }
    b[DEVCFG_CRC_OFFSET] = calculate_crc8(b.data(), DEVCFG_CRC_OFFSET);
    return b;
}

void prepare_device(const Case &c)
{
    devcfg_test::reset();
    const Block block = bench_block(c.values);
    std::memcpy(devcfg_test::area() + DEVCFG_BLOCK_SIZE * c.slot, block.data(), block.size());
    std::memcpy(g_area_to_send, devcfg_test::area(), sizeof(g_area_to_send));
}

const uint8_t *area_to_send() { return g_area_to_send; }

}  // namespace devcfg_bench
