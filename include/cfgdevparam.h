/*
 * libcfgdevparam: device configuration parameters in RPMB secure storage.
 *
 * The storage area is DEVCFG_IMAGE_SIZE bytes: DEVCFG_SLOT_COUNT slots of DEVCFG_BLOCK_SIZE
 * bytes, slot k at byte offset DEVCFG_BLOCK_SIZE * k. Each slot holds one self-checking
 * parameter block:
 *
 *   bytes  0..1   signature 0xCC 0x55
 *   bytes  2..15  name, at most DEVCFG_NAME_LEN bytes, zero filled (no terminator when full)
 *   byte   16     format tag 0xC0
 *   byte   17     count byte (low 8 bits of the count given to init_devcfg_header)
 *   bytes 18..62  integer entries: tag 0xC5, length L, L value bytes (little-endian),
 *                 one after another, then zero bytes
 *   byte   63     CRC-8/MAXIM-DOW of bytes 0..62
 *
 * Calls into the library must not overlap within a process: all of them share one image of
 * the storage area. The library logs under the tag "devcfg_lib".
 *
 * This header is C99 and C++.
 */
#ifndef CFGDEVPARAM_H
#define CFGDEVPARAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library is built with hidden visibility; these are its only exports. */
#if defined(__GNUC__)
#define DEVCFG_API __attribute__((visibility("default")))
#else
#define DEVCFG_API
#endif

/* Sizes of the storage area and of one block. */
#define DEVCFG_BLOCK_SIZE 64
#define DEVCFG_SLOT_COUNT 32
#define DEVCFG_IMAGE_SIZE (DEVCFG_BLOCK_SIZE * DEVCFG_SLOT_COUNT)

/* Layout of a block. */
#define DEVCFG_SIGNATURE 0x55CC /* little-endian: byte 0 is 0xCC, byte 1 is 0x55 */
#define DEVCFG_NAME_OFFSET 2
#define DEVCFG_NAME_LEN 14
#define DEVCFG_FORMAT_TAG_OFFSET 16
#define DEVCFG_FORMAT_TAG 0xC0
#define DEVCFG_COUNT_OFFSET 17
#define DEVCFG_ENTRY_OFFSET 18
#define DEVCFG_ENTRY_AREA_SIZE 45
#define DEVCFG_INTPARAM_TAG 0xC5
#define DEVCFG_INTPARAM_SIZE 6 /* tag, length 4, four value bytes */
#define DEVCFG_MAX_INTPARAMS 7
#define DEVCFG_CRC_OFFSET 63 /* also the number of bytes the CRC covers */

/* Negative results. Success is 0 or more. */
#define DEVCFG_ERR_GENERAL (-1)  /* a failed transfer, an invalid header, a missing entry, a refused argument */
#define DEVCFG_ERR_CHECKSUM (-2) /* read_dev_params: the slot's stored CRC-8 does not match its block */
#define DEVCFG_ERR_NO_ROOM (-3)  /* write_devcfg_intparam: the block has no room for another entry */

/* The values a slot read delivers: element k is integer entry k of the slot's block. */
typedef struct devcfg_intparams {
    int values[DEVCFG_MAX_INTPARAMS];
} devcfg_intparams;

/*
 * Reads slot `slot` (0..31) into `params`.
 * Returns 7 or the number of values read (1..6); DEVCFG_ERR_CHECKSUM (-2) when the stored
 * CRC-8 does not match; DEVCFG_ERR_GENERAL (-1) when the transfer failed, the header is
 * invalid, the block holds no entry 0, the slot index is out of range or `params` is null.
 * Never returns 0. Elements that were not read keep what the caller left in them.
 */
DEVCFG_API int read_dev_params(int slot, devcfg_intparams *params);

/*
 * Stores `name` (at most 14 bytes are kept) and the first seven of `count` values in slot
 * `slot` (0..31): fetches the area, replaces the slot, sends the area back and fetches it
 * again. Values past the seventh are logged as errors and dropped. Returns the result of the
 * last fetch (0 or more), or DEVCFG_ERR_GENERAL (-1) when a transfer failed, the slot index
 * is out of range, `name` is null, or `values` is null with `count` of 1 or more.
 * It takes no lock: the area goes back whole as it was fetched, so a write of another process
 * between the fetch and the send is undone, even one that devcfg verified and reported with
 * exit status 0. Beside devcfg, hold its lock on the control node around the call (man
 * devcfg, LOCKING; examples/lock).
 */
DEVCFG_API int write_dev_params(int slot, const char *name, int count, const int *values);

/* CRC-8/MAXIM-DOW (reflected polynomial 0x8C, initial value 0) of `length` bytes. */
DEVCFG_API uint8_t calculate_crc8(const uint8_t *buffer, int length);

/* 0 when bytes 0, 1 and 16 of `block` hold the signature and the format tag,
 * DEVCFG_ERR_GENERAL (-1) otherwise. */
DEVCFG_API int analysis_param_header(const uint8_t *block);

/* Clears the 64 bytes of `block` and writes the header: signature, name, tag, count byte. */
DEVCFG_API void init_devcfg_header(uint8_t *block, const char *name, int count);

/*
 * Reads integer entry `index` (0..6; a negative index reads entry 0) into `*out`.
 * Returns 0, or DEVCFG_ERR_GENERAL (-1) with nothing stored when the block holds no such entry.
 */
DEVCFG_API int read_devcfg_intparam(const uint8_t *block, int index, int *out);

/*
 * Appends `value` as the next integer entry. Returns 0, or DEVCFG_ERR_NO_ROOM (-3) when the
 * entry would not end before the CRC byte (the block is then unchanged), or DEVCFG_ERR_GENERAL
 * (-1) for a null block. The CRC byte is not updated: compute it with calculate_crc8 after the
 * last append.
 */
DEVCFG_API int write_devcfg_intparam(uint8_t *block, int value);

#ifdef __cplusplus
}
#endif

#endif /* CFGDEVPARAM_H */
