/* The slot calls of libcfgdevparam.so as a program, for the tests on the real kernel.
 *
 *   vm_slots write SLOT NAME VALUE...  write_dev_params; prints its result
 *   vm_slots read SLOT                 read_dev_params; prints its result and the values read
 *   vm_slots block NAME VALUE...       the 64 bytes the codec builds for NAME and VALUEs
 *   vm_slots burst SLOT ROUNDS         ROUNDS writes of the block "wSLOT" {SLOT, round}, each
 *                                      read back at once; prints how many were lost, i.e. read
 *                                      back as an older round or an empty slot (another process
 *                                      sent an area fetched before this write)
 *   vm_slots until-fail SLOT MARKER    writes SLOT until a write returns -1, creating MARKER
 *                                      after the third that succeeded; prints the count
 *
 * Exits 0 when every call succeeded (until-fail: when a write failed at last), 1 otherwise. */
#include "cfgdevparam.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int values_of(int argc, char **argv, int *values)
{
    int i;
    for (i = 0; i < argc && i < 16; ++i) {
        values[i] = atoi(argv[i]);
    }
    return i;
}

static int print_read(int slot)
{
    devcfg_intparams params;
    int i;
    const int n = read_dev_params(slot, &params);
    printf("read_dev_params %d:", n);
    for (i = 0; i < n; ++i) {
        printf(" %d", params.values[i]);
    }
    printf("\n");
    return n > 0 ? 0 : 1;
}

static int print_block(const char *name, int count, const int *values)
{
    uint8_t block[DEVCFG_BLOCK_SIZE];
    int i;
    init_devcfg_header(block, name, count);
    for (i = 0; i < count; ++i) {
        if (write_devcfg_intparam(block, values[i]) != 0) {
            return 1;
        }
    }
    block[DEVCFG_CRC_OFFSET] = calculate_crc8(block, DEVCFG_CRC_OFFSET);
    return fwrite(block, sizeof block, 1, stdout) == 1 ? 0 : 1;
}

static int burst(int slot, int rounds)
{
    char name[DEVCFG_NAME_LEN + 1];
    int round, lost = 0;
    snprintf(name, sizeof name, "w%d", slot);
    for (round = 1; round <= rounds; ++round) {
        const int values[2] = {slot, round};
        devcfg_intparams params;
        int n;
        if (write_dev_params(slot, name, 2, values) < 0) {
            printf("slot %d: write %d failed\n", slot, round);
            return 1;
        }
        /* Lost: the slot is empty again (-1) or holds an older round. */
        n = read_dev_params(slot, &params);
        if (n == -1) {
            ++lost;
            continue;
        }
        if (n != 2 || params.values[0] != slot || params.values[1] > round) {
            printf("slot %d: read back after write %d returned %d: not a block of this slot\n", slot, round, n);
            return 1;
        }
        lost += params.values[1] != round;
    }
    printf("slot %d: %d of %d updates lost\n", slot, lost, rounds);
    return 0;
}

static int until_fail(int slot, const char *marker)
{
    const int values[2] = {slot, 0};
    long writes = 0;
    for (;;) {
        if (write_dev_params(slot, "burst", 2, values) < 0) {
            printf("slot %d: %ld writes, then -1\n", slot, writes);
            return 0;
        }
        if (++writes == 3) {
            const int fd = open(marker, O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0) {
                perror(marker);
                return 1;
            }
            close(fd);
        }
    }
}

int main(int argc, char **argv)
{
    const char *cmd = argc > 1 ? argv[1] : "";
    int values[16];
    if (strcmp(cmd, "write") == 0 && argc >= 4) {
        const int n = values_of(argc - 4, argv + 4, values);
        const int ret = write_dev_params(atoi(argv[2]), argv[3], n, values);
        printf("write_dev_params %d\n", ret);
        return ret >= 0 ? 0 : 1;
    }
    if (strcmp(cmd, "read") == 0 && argc == 3) {
        return print_read(atoi(argv[2]));
    }
    if (strcmp(cmd, "block") == 0 && argc >= 3 && argc <= 10) {
        return print_block(argv[2], values_of(argc - 3, argv + 3, values), values);
    }
    if (strcmp(cmd, "burst") == 0 && argc == 4) {
        return burst(atoi(argv[2]), atoi(argv[3]));
    }
    if (strcmp(cmd, "until-fail") == 0 && argc == 4) {
        return until_fail(atoi(argv[2]), argv[3]);
    }
    fprintf(stderr, "usage: vm_slots write SLOT NAME VALUE... | read SLOT | block NAME VALUE... | burst SLOT ROUNDS | "
                    "until-fail SLOT MARKER\n");
    return 2;
}
