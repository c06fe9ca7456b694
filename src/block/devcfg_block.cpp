// The parameter block codec. Every function works in place on the caller's 64 bytes, checks
// each position against the end of the block before it reads it, and never reads or writes
// outside the block, whatever the block holds.

#include "cfgdevparam.h"

#include <cstring>

namespace {

constexpr int kBlockSize = DEVCFG_BLOCK_SIZE;
constexpr uint8_t kSignature0 = DEVCFG_SIGNATURE & 0xFF;
constexpr uint8_t kSignature1 = (DEVCFG_SIGNATURE >> 8) & 0xFF;
constexpr int kEntryHeaderSize = 2;  // tag and length byte
constexpr int kValueBytes = 4;
constexpr int kEntryAreaEnd = DEVCFG_ENTRY_OFFSET + DEVCFG_ENTRY_AREA_SIZE;  // byte 63

static_assert(kSignature0 == 0xCC && kSignature1 == 0x55, "signature bytes");
static_assert(kEntryAreaEnd == DEVCFG_CRC_OFFSET, "the entry area ends at the CRC byte");
static_assert(DEVCFG_INTPARAM_SIZE == kEntryHeaderSize + kValueBytes, "entry size");
static_assert(DEVCFG_MAX_INTPARAMS == DEVCFG_ENTRY_AREA_SIZE / DEVCFG_INTPARAM_SIZE,
              "seven entries fit in the entry area");
static_assert(sizeof(int) == 4, "values are 32-bit");

// CRC-8/MAXIM-DOW, processed in reflected form: the register takes each byte by XOR, then 8
// times shifts right and, when the bit shifted out was 1, takes the polynomial by XOR. This
// byte step is the one statement of the algorithm; the tables below are built from it at
// compile time and give the same values, several bytes per step.
constexpr uint8_t kCrcPolynomial = 0x8C;

constexpr uint8_t crc8_byte_step(uint8_t crc)
{
    for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ kCrcPolynomial) : static_cast<uint8_t>(crc >> 1);
    }
    return crc;
}

// kCrcTables[k][v]: the register after the byte v followed by k zero bytes, from a register of
// 0. The CRC is linear, so kSlices bytes b0.. with register r give
// kCrcTables[kSlices - 1][r ^ b0] ^ kCrcTables[kSlices - 2][b1] ^ ... ^ kCrcTables[0][b(kSlices - 1)],
// and the lookups of one step do not wait for each other.
constexpr int kSlices = 4;

struct CrcTables {
    uint8_t t[kSlices][256];
};

constexpr CrcTables make_crc_tables()
{
    CrcTables tables{};
    for (int v = 0; v < 256; ++v) {
        tables.t[0][v] = crc8_byte_step(static_cast<uint8_t>(v));
    }
    for (int k = 1; k < kSlices; ++k) {
        for (int v = 0; v < 256; ++v) {
            tables.t[k][v] = tables.t[0][tables.t[k - 1][v]];
        }
    }
    return tables;
}

constexpr CrcTables kCrcTables = make_crc_tables();

constexpr int kNoEntry = -1;  // the byte at the position is not the entry tag
constexpr int kOverrun = -2;  // an entry there would reach past the end of the block

// What stands at byte `pos` of the entry list: the length of a whole entry that starts there,
// kNoEntry when the list ends there, kOverrun when the tag, the length byte or the value bytes
// would lie outside the block. This is the one step of every walk over the entry list.
int entry_at(const uint8_t *block, int pos)
{
    if (pos + kEntryHeaderSize > kBlockSize) {
        return kOverrun;
    }
    if (block[pos] != DEVCFG_INTPARAM_TAG) {
        return kNoEntry;
    }
    const int length = block[pos + 1];
    if (pos + kEntryHeaderSize + length > kBlockSize) {
        return kOverrun;
    }
    return length;
}

}  // namespace

extern "C" {

uint8_t calculate_crc8(const uint8_t *buffer, int length)
{
    uint8_t crc = 0;
    if (buffer == nullptr) {
        return 0;
    }
    int i = 0;
    for (; length - i >= kSlices; i += kSlices) {
        uint8_t next = kCrcTables.t[kSlices - 1][crc ^ buffer[i]];
        for (int k = 1; k < kSlices; ++k) {
            next ^= kCrcTables.t[kSlices - 1 - k][buffer[i + k]];
        }
        crc = next;
    }
    for (; i < length; ++i) {
        crc = kCrcTables.t[0][crc ^ buffer[i]];
    }
    return crc;
}

int analysis_param_header(const uint8_t *block)
{
    if (block == nullptr) {
        return DEVCFG_ERR_GENERAL;
    }
    if (block[0] != kSignature0) {
        return DEVCFG_ERR_GENERAL;
    }
    if (block[1] != kSignature1) {
        return DEVCFG_ERR_GENERAL;
    }
    if (block[DEVCFG_FORMAT_TAG_OFFSET] != DEVCFG_FORMAT_TAG) {
        return DEVCFG_ERR_GENERAL;
    }
    return 0;
}

void init_devcfg_header(uint8_t *block, const char *name, int count)
{
    if (block == nullptr) {
        return;
    }
    std::memset(block, 0, kBlockSize);
    block[0] = kSignature0;
    block[1] = kSignature1;
    if (name != nullptr) {
        std::strncpy(reinterpret_cast<char *>(block + DEVCFG_NAME_OFFSET), name, DEVCFG_NAME_LEN);
    }
    block[DEVCFG_FORMAT_TAG_OFFSET] = DEVCFG_FORMAT_TAG;
    block[DEVCFG_COUNT_OFFSET] = static_cast<uint8_t>(static_cast<unsigned>(count) & 0xFF);
}

int read_devcfg_intparam(const uint8_t *block, int index, int *out)
{
    if (block == nullptr || out == nullptr || index >= DEVCFG_MAX_INTPARAMS) {
        return DEVCFG_ERR_GENERAL;
    }
    int pos = DEVCFG_ENTRY_OFFSET;
    for (int k = 0; k < index; ++k) {
        const int length = entry_at(block, pos);
        if (length < 0) {
            return DEVCFG_ERR_GENERAL;
        }
        pos += kEntryHeaderSize + length;
    }
    const int length = entry_at(block, pos);
    if (length < 0) {
        return DEVCFG_ERR_GENERAL;
    }
    // The first value bytes, up to four, least significant first; bytes past the fourth add
    // nothing.
    const uint8_t *v = block + pos + kEntryHeaderSize;
    uint32_t value = 0;
    switch (length < kValueBytes ? length : kValueBytes) {
    case 4: value |= static_cast<uint32_t>(v[3]) << 24; [[fallthrough]];
    case 3: value |= static_cast<uint32_t>(v[2]) << 16; [[fallthrough]];
    case 2: value |= static_cast<uint32_t>(v[1]) << 8; [[fallthrough]];
    case 1: value |= v[0]; break;
    default: break;
    }
    *out = static_cast<int>(value);
    return 0;
}

int write_devcfg_intparam(uint8_t *block, int value)
{
    if (block == nullptr) {
        return DEVCFG_ERR_GENERAL;
    }
    int pos = DEVCFG_ENTRY_OFFSET;
    for (;;) {
        const int length = entry_at(block, pos);
        if (length == kNoEntry) {
            break;
        }
        if (length == kOverrun) {
            return DEVCFG_ERR_NO_ROOM;
        }
        pos += kEntryHeaderSize + length;
    }
    if (pos + DEVCFG_INTPARAM_SIZE > kEntryAreaEnd) {
        return DEVCFG_ERR_NO_ROOM;
    }
    const uint32_t bits = static_cast<uint32_t>(value);
    block[pos] = DEVCFG_INTPARAM_TAG;
    block[pos + 1] = kValueBytes;
    for (int i = 0; i < kValueBytes; ++i) {
        block[pos + kEntryHeaderSize + i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    return 0;
}

}  // extern "C"
