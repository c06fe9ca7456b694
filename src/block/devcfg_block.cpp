// The parameter block codec: the library's own functions (devcfg_block.h) and the five exports,
// which check their pointers and hand over to them.
#include "devcfg_block.h"

#include "cfgdevparam.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace {

constexpr uint8_t kSignature0 = DEVCFG_SIGNATURE & 0xFF;
constexpr uint8_t kSignature1 = (DEVCFG_SIGNATURE >> 8) & 0xFF;

static_assert(kSignature0 == 0xCC && kSignature1 == 0x55, "signature bytes");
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

// kCrcTables.t[k][v]: the register after the byte v followed by k zero bytes, from a register
// of 0. The CRC is linear, so W bytes b0..b(W-1) (W at most kSlices) from register r give
// t[W - 1][r ^ b0] ^ t[W - 2][b1] ^ ... ^ t[0][b(W - 1)]: one step of W bytes whose lookups do
// not wait for each other, and only the first waits for the register.
constexpr int kSlices = 16;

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

// The register after the 1 + sizeof...(K) bytes at `bytes`, from register `crc`: one lookup
// per byte, written out whole.
template <size_t... K>
uint8_t crc_step(uint8_t crc, const uint8_t *bytes, std::index_sequence<K...>)
{
    constexpr size_t width = 1 + sizeof...(K);
    static_assert(width <= kSlices, "a step takes at most kSlices bytes");
    return static_cast<uint8_t>((kCrcTables.t[width - 1][crc ^ bytes[0]] ^ ... ^ kCrcTables.t[width - 2 - K][bytes[K + 1]]));
}

template <size_t Width>
constexpr std::make_index_sequence<Width - 1> kStep{};

}  // namespace

namespace devcfg_block {

uint8_t crc8(const uint8_t *buffer, int length)
{
    // Wide steps while they fit, then one step for each of the widths that make up the rest:
    // 63 bytes take 3 steps of 16 and one each of 8, 4, 2 and 1. A length of 0 or less reads
    // nothing.
    static_assert(kSlices == 16, "the rest after the wide steps is made of 8, 4, 2 and 1");
    uint8_t crc = 0;
    if (length <= 0) {
        return crc;
    }
    int i = 0;
    for (; length - i >= kSlices; i += kSlices) {
        crc = crc_step(crc, buffer + i, kStep<kSlices>);
    }
    const int rest = length - i;
    if (rest & 8) {
        crc = crc_step(crc, buffer + i, kStep<8>);
        i += 8;
    }
    if (rest & 4) {
        crc = crc_step(crc, buffer + i, kStep<4>);
        i += 4;
    }
    if (rest & 2) {
        crc = crc_step(crc, buffer + i, kStep<2>);
        i += 2;
    }
    if (rest & 1) {
        crc = crc_step(crc, buffer + i, kStep<1>);
    }
    return crc;
}

int check_header(const uint8_t *block)
{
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

void init_header(uint8_t *block, const char *name, int count)
{
    std::memset(block, 0, DEVCFG_BLOCK_SIZE);
    block[0] = kSignature0;
    block[1] = kSignature1;
    if (name != nullptr) {
        std::strncpy(reinterpret_cast<char *>(block + DEVCFG_NAME_OFFSET), name, DEVCFG_NAME_LEN);
    }
    block[DEVCFG_FORMAT_TAG_OFFSET] = DEVCFG_FORMAT_TAG;
    block[DEVCFG_COUNT_OFFSET] = static_cast<uint8_t>(static_cast<unsigned>(count) & 0xFF);
}

int read_entry(const uint8_t *block, int index, int *out)
{
    if (index >= DEVCFG_MAX_INTPARAMS) {
        return DEVCFG_ERR_GENERAL;
    }
    EntryReader reader(block);
    for (int k = 0; k < index; ++k) {
        if (reader.skip() < 0) {
            return DEVCFG_ERR_GENERAL;
        }
    }
    return reader.next(out);
}

int append_entry(uint8_t *block, int value)
{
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
    return put_entry(block, pos, value);
}

}  // namespace devcfg_block

extern "C" {

uint8_t calculate_crc8(const uint8_t *buffer, int length)
{
    return buffer == nullptr ? 0 : devcfg_block::crc8(buffer, length);
}

int analysis_param_header(const uint8_t *block)
{
    return block == nullptr ? DEVCFG_ERR_GENERAL : devcfg_block::check_header(block);
}

void init_devcfg_header(uint8_t *block, const char *name, int count)
{
    if (block != nullptr) {
        devcfg_block::init_header(block, name, count);
    }
}

int read_devcfg_intparam(const uint8_t *block, int index, int *out)
{
    if (block == nullptr || out == nullptr) {
        return DEVCFG_ERR_GENERAL;
    }
    return devcfg_block::read_entry(block, index, out);
}

int write_devcfg_intparam(uint8_t *block, int value)
{
    return block == nullptr ? DEVCFG_ERR_GENERAL : devcfg_block::append_entry(block, value);
}

}  // extern "C"
