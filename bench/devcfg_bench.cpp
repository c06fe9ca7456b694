// What the library's calls cost on this machine, without the device: the codec on one block,
// and the slot operations against the fake control driver (three whole-area transfers for a
// write, one for a read).
#include "cfgdevparam.h"
#include "device_double.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

void build_block(uint8_t *block)
{
    init_devcfg_header(block, "bench", 7);
    for (int i = 0; i < DEVCFG_MAX_INTPARAMS; ++i) {
        write_devcfg_intparam(block, i * 1000 - 3);
    }
    block[DEVCFG_CRC_OFFSET] = calculate_crc8(block, DEVCFG_CRC_OFFSET);
}

void BM_Crc8Block(benchmark::State &state)
{
    uint8_t block[DEVCFG_BLOCK_SIZE];
    build_block(block);
    for (auto _ : state) {
        benchmark::DoNotOptimize(calculate_crc8(block, DEVCFG_CRC_OFFSET));
    }
}
BENCHMARK(BM_Crc8Block);

void BM_BuildBlock(benchmark::State &state)
{
    uint8_t block[DEVCFG_BLOCK_SIZE];
    for (auto _ : state) {
        build_block(block);
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BM_BuildBlock);

void BM_ReadSevenEntries(benchmark::State &state)
{
    uint8_t block[DEVCFG_BLOCK_SIZE];
    build_block(block);
    for (auto _ : state) {
        int out = 0;
        for (int i = 0; i < DEVCFG_MAX_INTPARAMS; ++i) {
            read_devcfg_intparam(block, i, &out);
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ReadSevenEntries);

void BM_ReadDevParams(benchmark::State &state)
{
    uint8_t block[DEVCFG_BLOCK_SIZE];
    build_block(block);
    devcfg_intparams params;
    for (auto _ : state) {
        devcfg_test::reset();  // keeps the trace from filling up
        std::memcpy(devcfg_test::area(), block, sizeof(block));
        benchmark::DoNotOptimize(read_dev_params(0, &params));
    }
}
BENCHMARK(BM_ReadDevParams);

void BM_WriteDevParams(benchmark::State &state)
{
    const int values[DEVCFG_MAX_INTPARAMS] = {1, 2, 3, 4, 5, 6, 7};
    for (auto _ : state) {
        devcfg_test::reset();
        benchmark::DoNotOptimize(write_dev_params(0, "bench", DEVCFG_MAX_INTPARAMS, values));
    }
}
BENCHMARK(BM_WriteDevParams);

}  // namespace

BENCHMARK_MAIN();
