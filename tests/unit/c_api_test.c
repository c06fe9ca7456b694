/* The public header as a C99 program sees it, and the codec through the shared library's
 * exports: builds a block, checks its bytes, reads it back. Exits non-zero on a mismatch. */
#include "cfgdevparam.h"

#include <stdio.h>
#include <string.h>

static const uint8_t kExpected[DEVCFG_BLOCK_SIZE] = {
    0xCC, 0x55, 0x61, 0x62, 0x63, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xC0, 0x03, 0xC5, 0x04, 0x01, 0x00, 0x00, 0x00, 0xC5, 0x04, 0xFE, 0xFF, 0xFF, 0xFF, 0xC5, 0x04,
    0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5B,
};

int main(void)
{
    uint8_t block[DEVCFG_BLOCK_SIZE];
    const int values[] = {1, -2, 258};
    devcfg_intparams params;
    int i;

    init_devcfg_header(block, "abc", 3);
    for (i = 0; i < 3; ++i) {
        if (write_devcfg_intparam(block, values[i]) != 0) {
            fprintf(stderr, "append %d failed\n", i);
            return 1;
        }
    }
    block[DEVCFG_CRC_OFFSET] = calculate_crc8(block, DEVCFG_CRC_OFFSET);
    if (memcmp(block, kExpected, sizeof(block)) != 0 || analysis_param_header(block) != 0) {
        fprintf(stderr, "block differs from the expected bytes\n");
        return 1;
    }
    for (i = 0; i < 3; ++i) {
        if (read_devcfg_intparam(block, i, &params.values[i]) != 0 || params.values[i] != values[i]) {
            fprintf(stderr, "entry %d reads back wrong\n", i);
            return 1;
        }
    }
    if (sizeof(params) != DEVCFG_MAX_INTPARAMS * sizeof(int) || DEVCFG_IMAGE_SIZE != 2048) {
        fprintf(stderr, "unexpected sizes\n");
        return 1;
    }
    puts("c api ok");
    return 0;
}
