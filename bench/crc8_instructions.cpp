// Calls calculate_crc8 of the shared library on one 63-byte block (a complete block's CRC
// range) COUNT times, then exits. Run under an emulator that logs every executed instruction
// (scripts/bench uses qemu-arm -singlestep -d exec,nochain): the difference between the counts
// of two runs, divided by the difference of COUNT, is what one call costs, the call itself and
// the loop around it included. Usage: crc8_instructions COUNT [LENGTH] (LENGTH 0..63, default 63).
#include "cfgdevparam.h"

#include <cstdio>
#include <cstdlib>

namespace {

bool parse(const char *text, long max, long *out)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > max) {
        return false;
    }
    *out = value;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    long count = 0;
    long length = DEVCFG_CRC_OFFSET;
    if (argc < 2 || argc > 3 || !parse(argv[1], 1000000, &count) ||
        (argc == 3 && !parse(argv[2], DEVCFG_CRC_OFFSET, &length))) {
        std::fprintf(stderr, "usage: %s COUNT [LENGTH]  (COUNT 0..1000000, LENGTH 0..63)\n", argv[0]);
        return 2;
    }
    uint8_t block[DEVCFG_BLOCK_SIZE];
    for (int i = 0; i < DEVCFG_BLOCK_SIZE; ++i) {
        block[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    volatile uint8_t sink = 0;
    for (long i = 0; i < count; ++i) {
        sink = calculate_crc8(block, static_cast<int>(length));
    }
    (void)sink;
    return 0;
}
