// The parameter block codec as the library itself uses it. The five exported functions are thin
// wrappers around these; the slot operations call these directly, so that their calls stay
// inside the library (no PLT, and a program that defines a function of the same name as an
// export does not change what a slot operation does). Internal: hidden, like everything of the
// library that the version script does not name.
//
// Every function works in place on the caller's 64 bytes, checks each position against the end
// of the block before it reads it, and never reads or writes outside the block, whatever the
// block holds.
#ifndef CFGDEVPARAM_DEVCFG_BLOCK_H
#define CFGDEVPARAM_DEVCFG_BLOCK_H

#include "cfgdevparam.h"

#include <cstdint>

namespace devcfg_block {

constexpr int kEntryHeaderSize = 2;  // tag and length byte
constexpr int kValueBytes = 4;
constexpr int kEntryAreaEnd = DEVCFG_ENTRY_OFFSET + DEVCFG_ENTRY_AREA_SIZE;  // byte 63

static_assert(kEntryAreaEnd == DEVCFG_CRC_OFFSET, "the entry area ends at the CRC byte");
static_assert(DEVCFG_INTPARAM_SIZE == kEntryHeaderSize + kValueBytes, "entry size");

// CRC-8/MAXIM-DOW of `length` bytes (none for a length of 0 or less).
uint8_t crc8(const uint8_t *buffer, int length);

// 0 when bytes 0, 1 and 16 hold the signature and the format tag, DEVCFG_ERR_GENERAL otherwise.
int check_header(const uint8_t *block);

// Clears the 64 bytes and writes the header: signature, name (at most 14 bytes, zero filled),
// format tag, the low 8 bits of `count`.
void init_header(uint8_t *block, const char *name, int count);

constexpr int kNoEntry = -1;  // the byte at the position is not the entry tag
constexpr int kOverrun = -2;  // an entry there would reach past the end of the block

// What stands at byte `pos` of the entry list: the length of a whole entry that starts there,
// kNoEntry when the list ends there, kOverrun when the tag, the length byte or the value bytes
// would lie outside the block. This is the one step of every walk over the entry list.
inline int entry_at(const uint8_t *block, int pos)
{
    if (pos + kEntryHeaderSize > DEVCFG_BLOCK_SIZE) {
        return kOverrun;
    }
    if (block[pos] != DEVCFG_INTPARAM_TAG) {
        return kNoEntry;
    }
    const int length = block[pos + 1];
    if (pos + kEntryHeaderSize + length > DEVCFG_BLOCK_SIZE) {
        return kOverrun;
    }
    return length;
}

// The value of an entry of `length` value bytes at `value_bytes`: the first bytes, up to four,
// least significant first; bytes past the fourth add nothing.
inline int entry_value(const uint8_t *value_bytes, int length)
{
    uint32_t value = 0;
    switch (length < kValueBytes ? length : kValueBytes) {
    case 4: value |= static_cast<uint32_t>(value_bytes[3]) << 24; [[fallthrough]];
    case 3: value |= static_cast<uint32_t>(value_bytes[2]) << 16; [[fallthrough]];
    case 2: value |= static_cast<uint32_t>(value_bytes[1]) << 8; [[fallthrough]];
    case 1: value |= value_bytes[0]; break;
    default: break;
    }
    return static_cast<int>(value);
}

// Reads entries 0, 1, 2 ... of a block in one walk: each next() takes the entry after the one
// before, as reading index 0, 1, 2 ... one by one would find it.
class EntryReader {
public:
    explicit EntryReader(const uint8_t *block) : block_(block) {}

    // 0 with the entry's value stored through `out`; DEVCFG_ERR_GENERAL with nothing stored when
    // the block holds no further entry, or when the entry index would pass the last one
    // (DEVCFG_MAX_INTPARAMS - 1). The reader then stays where it is.
    int next(int *out)
    {
        if (index_ >= DEVCFG_MAX_INTPARAMS) {
            return DEVCFG_ERR_GENERAL;
        }
        const int length = entry_at(block_, pos_);
        if (length < 0) {
            return DEVCFG_ERR_GENERAL;
        }
        *out = entry_value(block_ + pos_ + kEntryHeaderSize, length);
        pos_ += kEntryHeaderSize + length;
        ++index_;
        return 0;
    }

    // Steps over the next entry without reading its value; the result as for next().
    int skip()
    {
        int ignored;
        return next(&ignored);
    }

private:
    const uint8_t *block_;
    int pos_ = DEVCFG_ENTRY_OFFSET;
    int index_ = 0;
};

// Reads entry `index` (a negative index reads entry 0): 0 with the value stored through `out`,
// DEVCFG_ERR_GENERAL with nothing stored when the block holds no such entry or index is above 6.
int read_entry(const uint8_t *block, int index, int *out);

// Writes one 6-byte entry of `value` at byte `pos`, when it ends before the CRC byte: 0, or
// DEVCFG_ERR_NO_ROOM with the block unchanged.
inline int put_entry(uint8_t *block, int pos, int value)
{
    if (pos + DEVCFG_INTPARAM_SIZE > kEntryAreaEnd) {
        return DEVCFG_ERR_NO_ROOM;
    }
    const uint32_t bits = static_cast<uint32_t>(value);
    block[pos] = DEVCFG_INTPARAM_TAG;
    block[pos + 1] = kValueBytes;
    block[pos + 2] = static_cast<uint8_t>(bits);
    block[pos + 3] = static_cast<uint8_t>(bits >> 8);
    block[pos + 4] = static_cast<uint8_t>(bits >> 16);
    block[pos + 5] = static_cast<uint8_t>(bits >> 24);
    return 0;
}

// Appends `value` after the last entry that the walk finds: 0, or DEVCFG_ERR_NO_ROOM with the
// block unchanged.
int append_entry(uint8_t *block, int value);

// Appends to a block that init_header has just prepared, and that nothing else changes while
// the writer appends: it knows where its last entry ended, so each append is placed without
// walking the entries again, where append_entry would place it.
class EntryWriter {
public:
    explicit EntryWriter(uint8_t *block) : block_(block) {}

    // 0, or DEVCFG_ERR_NO_ROOM with the block unchanged once seven entries are in.
    int append(int value)
    {
        const int appended = put_entry(block_, pos_, value);
        if (appended == 0) {
            pos_ += DEVCFG_INTPARAM_SIZE;
        }
        return appended;
    }

private:
    uint8_t *block_;
    int pos_ = DEVCFG_ENTRY_OFFSET;
};

}  // namespace devcfg_block

#endif  // CFGDEVPARAM_DEVCFG_BLOCK_H
