// The parameter block codec: the byte layout, the CRC-8, the header test, the entry walk of
// the reader and the appender, and that no function reaches outside the 64 bytes.
#include "blocks.h"
#include "reference_crc8.h"
#include "cfgdevparam.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using devcfg_test::Block;
using devcfg_test::built_block;
using devcfg_test::reference_crc8;

// A block with guard bytes on both sides: any read or write outside the 64 bytes would have to
// touch them, and the sanitizer builds catch a read of the poisoned ends.
struct GuardedBlock {
    uint8_t before[16];
    Block block;
    uint8_t after[16];

    explicit GuardedBlock(uint8_t fill = 0)
    {
        std::memset(before, 0xA5, sizeof(before));
        block.fill(fill);
        std::memset(after, 0xA5, sizeof(after));
    }
    bool guards_intact() const
    {
        for (uint8_t b : before) {
            if (b != 0xA5) return false;
        }
        for (uint8_t b : after) {
            if (b != 0xA5) return false;
        }
        return true;
    }
    uint8_t *data() { return block.data(); }
};

// Bytes that end where an inaccessible page begins: touching the first byte past them faults
// at once, in every build and on every target, whatever that byte would have held.
class PageEnd {
public:
    PageEnd() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE)))
    {
        void *pages = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED || mprotect(static_cast<uint8_t *>(pages) + page_, page_, PROT_NONE) != 0) {
            std::perror("PageEnd: mmap or mprotect");
            std::abort();
        }
        pages_ = static_cast<uint8_t *>(pages);
    }
    ~PageEnd() { munmap(pages_, 2 * page_); }
    PageEnd(const PageEnd &) = delete;
    PageEnd &operator=(const PageEnd &) = delete;

    // The last `n` accessible bytes.
    uint8_t *last(size_t n) { return pages_ + page_ - n; }

private:
    size_t page_;
    uint8_t *pages_ = nullptr;
};

// A header followed by raw entry bytes from byte 18 on.
Block raw_block(std::initializer_list<uint8_t> entry_bytes)
{
    Block b{};
    init_devcfg_header(b.data(), "raw", 0);
    size_t pos = DEVCFG_ENTRY_OFFSET;
    for (uint8_t byte : entry_bytes) {
        b[pos++] = byte;
    }
    return b;
}

TEST(BlockLayout, WorkedExampleIsExact)
{
    const Block b = built_block("abc", 3, {1, -2, 258});
    const Block expected = {
        0xCC, 0x55, 0x61, 0x62, 0x63, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0xC0, 0x03, 0xC5, 0x04, 0x01, 0x00, 0x00, 0x00, 0xC5, 0x04, 0xFE, 0xFF, 0xFF, 0xFF, 0xC5, 0x04,
        0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5B,
    };
    EXPECT_EQ(b, expected);
    EXPECT_EQ(analysis_param_header(b.data()), 0);
    EXPECT_EQ(calculate_crc8(b.data(), DEVCFG_CRC_OFFSET), 0x5B);

    int out = 0;
    const int want[] = {1, -2, 258};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(read_devcfg_intparam(b.data(), i, &out), 0);
        EXPECT_EQ(out, want[i]);
    }
    out = 12345;
    EXPECT_EQ(read_devcfg_intparam(b.data(), 3, &out), -1);
    EXPECT_EQ(out, 12345);
}

TEST(Crc8, CheckValues)
{
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    uint8_t zeros[63] = {};
    uint8_t ones[63];
    std::memset(ones, 0xFF, sizeof(ones));
    EXPECT_EQ(calculate_crc8(digits, 9), 0xA1);
    EXPECT_EQ(calculate_crc8(zeros, 63), 0x00);
    EXPECT_EQ(calculate_crc8(ones, 63), 0x0F);
}

TEST(Crc8, EmptyNegativeOrNullRangeReadsNothing)
{
    // A pointer that must never be dereferenced.
    const uint8_t *nowhere = reinterpret_cast<const uint8_t *>(16);
    EXPECT_EQ(calculate_crc8(nowhere, 0), 0);
    EXPECT_EQ(calculate_crc8(nowhere, -1), 0);
    EXPECT_EQ(calculate_crc8(nowhere, INT_MIN), 0);
    EXPECT_EQ(calculate_crc8(nullptr, 63), 0);
}

TEST(Crc8, EverySingleByteMatchesTheBitwiseAlgorithm)
{
    for (int v = 0; v < 256; ++v) {
        const uint8_t byte = static_cast<uint8_t>(v);
        EXPECT_EQ(calculate_crc8(&byte, 1), reference_crc8(&byte, 1)) << "byte " << v;
    }
}

TEST(Crc8, RandomBuffersMatchTheBitwiseAlgorithm)
{
    // Every length up to a little past a block, so that each way a length splits into the
    // table form's steps is met, and many random contents of each.
    std::mt19937 random(20261231);
    std::vector<uint8_t> buffer(200);
    for (int round = 0; round < 40; ++round) {
        for (uint8_t &b : buffer) {
            b = static_cast<uint8_t>(random());
        }
        for (size_t length = 0; length <= buffer.size(); ++length) {
            ASSERT_EQ(calculate_crc8(buffer.data(), static_cast<int>(length)), reference_crc8(buffer.data(), length))
                << "round " << round << ", length " << length;
        }
    }
}

TEST(Crc8, ReadsOnlyItsRange)
{
    PageEnd end;
    for (int length = 0; length <= DEVCFG_CRC_OFFSET; ++length) {
        uint8_t *range = end.last(static_cast<size_t>(length));
        std::memset(range, 0x5A, static_cast<size_t>(length));
        EXPECT_EQ(calculate_crc8(range, length), reference_crc8(range, static_cast<size_t>(length))) << "length " << length;
    }
}

TEST(HeaderTest, LooksOnlyAtSignatureAndTag)
{
    Block b;
    b.fill(0x77);  // wrong CRC byte, odd count byte, no entries
    b[0] = 0xCC;
    b[1] = 0x55;
    b[16] = 0xC0;
    EXPECT_EQ(analysis_param_header(b.data()), 0);

    struct Case {
        int offset;
        uint8_t value;
    };
    for (const Case c : {Case{0, 0xCD}, Case{1, 0x54}, Case{16, 0xC1}}) {
        Block bad = b;
        bad[c.offset] = c.value;
        EXPECT_EQ(analysis_param_header(bad.data()), -1) << "byte " << c.offset;
    }
    Block swapped = b;
    swapped[0] = 0x55;
    swapped[1] = 0xCC;
    EXPECT_EQ(analysis_param_header(swapped.data()), -1);
    const Block zero{};
    EXPECT_EQ(analysis_param_header(zero.data()), -1);
}

TEST(HeaderTest, NullBlockIsInvalid) { EXPECT_EQ(analysis_param_header(nullptr), -1); }

TEST(InitHeader, LeavesOnlyTheHeader)
{
    GuardedBlock g(0xEE);
    init_devcfg_header(g.data(), "abc", 3);
    EXPECT_EQ(g.block[0], 0xCC);
    EXPECT_EQ(g.block[1], 0x55);
    EXPECT_EQ(g.block[16], 0xC0);
    EXPECT_EQ(g.block[17], 3);
    for (int i = 18; i < DEVCFG_BLOCK_SIZE; ++i) {
        EXPECT_EQ(g.block[i], 0) << "byte " << i;
    }
    EXPECT_TRUE(g.guards_intact());
}

TEST(InitHeader, NameField)
{
    struct Case {
        const char *name;
        const char *field;  // the 14 bytes expected, zero padded
    };
    const Case cases[] = {
        {"", ""},
        {"abcdefghijklm", "abcdefghijklm"},           // 13: one zero byte follows
        {"abcdefghijklmn", "abcdefghijklmn"},         // 14: the field is full
        {"abcdefghijklmnopqrst", "abcdefghijklmn"},   // 20: first 14 kept
        {"\xff\x01z", "\xff\x01z"},                    // bytes copied unchanged
    };
    for (const Case &c : cases) {
        Block b;
        b.fill(0xEE);
        init_devcfg_header(b.data(), c.name, 0);
        char want[DEVCFG_NAME_LEN] = {};
        std::memcpy(want, c.field, std::strlen(c.field));
        EXPECT_EQ(std::memcmp(b.data() + 2, want, DEVCFG_NAME_LEN), 0) << "name " << c.name;
        EXPECT_EQ(b[16], 0xC0) << "name " << c.name;
    }
}

TEST(InitHeader, CountByteIsLowEightBits)
{
    const std::pair<int, uint8_t> cases[] = {{0, 0}, {7, 7}, {255, 255}, {256, 0}, {300, 44}, {-1, 255}, {-5, 251}};
    for (const auto &c : cases) {
        Block b{};
        init_devcfg_header(b.data(), "n", c.first);
        EXPECT_EQ(b[17], c.second) << "count " << c.first;
    }
}

TEST(InitHeader, NullBlockIsIgnoredAndNullNameIsEmpty)
{
    init_devcfg_header(nullptr, "abc", 1);  // must not crash
    Block b;
    b.fill(0xEE);
    init_devcfg_header(b.data(), nullptr, 2);
    Block want{};
    init_devcfg_header(want.data(), "", 2);
    EXPECT_EQ(b, want);
}

TEST(Append, SevenEntriesThenNoRoom)
{
    GuardedBlock g;
    init_devcfg_header(g.data(), "seven", 9);
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(write_devcfg_intparam(g.data(), 100 + i), 0) << "append " << i;
        const int at = 18 + 6 * i;
        EXPECT_EQ(g.block[at], 0xC5);
        EXPECT_EQ(g.block[at + 1], 4);
        EXPECT_EQ(g.block[at + 2], 100 + i);
    }
    const Block full = g.block;
    for (int extra = 0; extra < 3; ++extra) {
        EXPECT_EQ(write_devcfg_intparam(g.data(), 1), -3);
        EXPECT_EQ(g.block, full);
    }
    EXPECT_EQ(g.block[60], 0);
    EXPECT_EQ(g.block[61], 0);
    EXPECT_EQ(g.block[62], 0);
    EXPECT_EQ(g.block[17], 9);  // count byte untouched
    EXPECT_TRUE(g.guards_intact());
}

TEST(Append, EntryBytes)
{
    struct Case {
        int value;
        std::array<uint8_t, 6> bytes;
    };
    const Case cases[] = {
        {1, {0xC5, 0x04, 0x01, 0x00, 0x00, 0x00}},
        {-1, {0xC5, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
        {258, {0xC5, 0x04, 0x02, 0x01, 0x00, 0x00}},
        {INT_MIN, {0xC5, 0x04, 0x00, 0x00, 0x00, 0x80}},
        {INT_MAX, {0xC5, 0x04, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case &c : cases) {
        Block b{};
        init_devcfg_header(b.data(), "v", 1);
        b[63] = 0x42;
        ASSERT_EQ(write_devcfg_intparam(b.data(), c.value), 0);
        std::array<uint8_t, 6> got;
        std::memcpy(got.data(), b.data() + 18, 6);
        EXPECT_EQ(got, c.bytes) << "value " << c.value;
        EXPECT_EQ(b[17], 1);
        EXPECT_EQ(b[63], 0x42) << "the CRC byte is the builder's";
    }
}

TEST(Append, WalksStoredLengths)
{
    // Byte 18 is not the tag: the entry goes to 18..23, over what stood there.
    Block b = raw_block({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC5, 0x04, 9, 9, 9, 9});
    ASSERT_EQ(write_devcfg_intparam(b.data(), 7), 0);
    EXPECT_EQ(b[18], 0xC5);
    EXPECT_EQ(b[20], 7);
    EXPECT_EQ(b[24], 0xC5);  // the later entry is left as it was
    EXPECT_EQ(b[26], 9);

    // Two entries, then a zero tag at byte 30 whose next byte could pass for a length, then a
    // stale entry at byte 36: the new entry fills 30..35 and the stale one stays.
    Block gap = built_block("g", 2, {1, 2});
    gap[31] = 4;
    gap[36] = 0xC5;
    gap[37] = 4;
    gap[38] = 9;
    ASSERT_EQ(write_devcfg_intparam(gap.data(), 7), 0);
    EXPECT_EQ(gap[30], 0xC5);
    EXPECT_EQ(gap[31], 4);
    EXPECT_EQ(gap[32], 7);
    EXPECT_EQ(gap[36], 0xC5);  // the stale entry is left as it was
    EXPECT_EQ(gap[38], 9);
    EXPECT_EQ(gap[42], 0);

    // One entry of length 37 (bytes 18..56): the new entry fits exactly at 57..62.
    Block fits = raw_block({0xC5, 37});
    ASSERT_EQ(write_devcfg_intparam(fits.data(), -2), 0);
    EXPECT_EQ(fits[57], 0xC5);
    EXPECT_EQ(fits[58], 4);
    EXPECT_EQ(fits[59], 0xFE);
    EXPECT_EQ(fits[62], 0xFF);

    // Length 38: the new entry would end at byte 63, the CRC byte.
    Block full = raw_block({0xC5, 38});
    const Block before = full;
    EXPECT_EQ(write_devcfg_intparam(full.data(), 1), -3);
    EXPECT_EQ(full, before);
}

TEST(Append, LengthReachingPastTheBlockGivesNoRoom)
{
    // The walk reads the tag and the length byte and must go no further.
    PageEnd end;
    uint8_t *block = end.last(20);  // only bytes 0..19 exist
    std::memset(block, 0, 20);
    block[18] = 0xC5;
    block[19] = 255;
    EXPECT_EQ(write_devcfg_intparam(block, 1), -3);

    // A chain of entries whose last one ends exactly at byte 63, and a tag at byte 62.
    GuardedBlock g;
    init_devcfg_header(g.data(), "end", 0);
    g.block[18] = 0xC5;
    g.block[19] = 42;  // 18..61
    g.block[62] = 0xC5;
    g.block[63] = 0x00;  // a zero-length entry 62..63
    const Block before = g.block;
    EXPECT_EQ(write_devcfg_intparam(g.data(), 1), -3);
    EXPECT_EQ(g.block, before);
    EXPECT_TRUE(g.guards_intact());
}

TEST(Append, NullBlock) { EXPECT_EQ(write_devcfg_intparam(nullptr, 1), -1); }

TEST(Read, IndexRange)
{
    const Block seven = built_block("s", 7, {10, 11, 12, 13, 14, 15, 16});
    int out = 0;
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(read_devcfg_intparam(seven.data(), i, &out), 0);
        EXPECT_EQ(out, 10 + i);
    }
    for (int index : {7, 8, INT_MAX}) {
        out = -99;
        EXPECT_EQ(read_devcfg_intparam(seven.data(), index, &out), -1) << "index " << index;
        EXPECT_EQ(out, -99);
    }
    for (int index : {-1, -7, INT_MIN}) {
        out = 0;
        EXPECT_EQ(read_devcfg_intparam(seven.data(), index, &out), 0) << "index " << index;
        EXPECT_EQ(out, 10);
    }

    // Ten one-byte entries: an eighth entry exists, and index 7 is still refused.
    const Block ten = raw_block({0xC5, 1, 20, 0xC5, 1, 21, 0xC5, 1, 22, 0xC5, 1, 23, 0xC5, 1, 24,
                                 0xC5, 1, 25, 0xC5, 1, 26, 0xC5, 1, 27, 0xC5, 1, 28, 0xC5, 1, 29});
    ASSERT_EQ(read_devcfg_intparam(ten.data(), 6, &out), 0);
    EXPECT_EQ(out, 26);
    for (int index : {7, 8, 9, INT_MAX}) {
        out = -99;
        EXPECT_EQ(read_devcfg_intparam(ten.data(), index, &out), -1) << "index " << index << " of ten entries";
        EXPECT_EQ(out, -99);
    }
}

Block with_byte(Block b, int offset, uint8_t value)
{
    b[offset] = value;
    return b;
}

TEST(Read, StopsAtTheFirstMissingEntry)
{
    struct Case {
        const char *what;
        Block block;
        int entries;  // indexes below this read 1, 2, 3...
    };
    const Block seven = built_block("b", 7, {1, 2, 3, 4, 5, 6, 7});
    // Three entries, then a gap whose byte 37 could pass for a length, then a stale entry
    // (as left by an older block) at byte 42: nothing past the gap belongs to the list.
    Block stale = built_block("t", 3, {1, 2, 3});
    stale[37] = 4;
    stale[42] = 0xC5;
    stale[43] = 4;
    stale[44] = 9;
    const Case cases[] = {
        {"three entries", built_block("t", 3, {1, 2, 3}), 3},
        {"seven entries, the third's tag zero", with_byte(seven, 30, 0), 2},
        {"three entries, a stale entry after the gap", stale, 3},
    };
    for (const Case &c : cases) {
        for (int i = 0; i < DEVCFG_MAX_INTPARAMS; ++i) {
            int out = -99;
            const int want = i < c.entries ? 0 : -1;
            EXPECT_EQ(read_devcfg_intparam(c.block.data(), i, &out), want) << c.what << ", index " << i;
            EXPECT_EQ(out, want == 0 ? i + 1 : -99) << c.what << ", index " << i;
        }
    }
}

TEST(Read, EntryLengths)
{
    struct Case {
        std::initializer_list<uint8_t> bytes;
        int index;
        int value;
    };
    const Case cases[] = {
        {{0xC5, 0}, 0, 0},
        {{0xC5, 1, 0xFF}, 0, 255},
        {{0xC5, 2, 0x01, 0x02}, 0, 0x201},
        {{0xC5, 8, 0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB, 0xCC, 0xDD}, 0, 0x12345678},
        // lengths 2, 1 and 4 at bytes 18, 22 and 25: entry 2's value is bytes 27..30
        {{0xC5, 2, 1, 1, 0xC5, 1, 2, 0xC5, 4, 0x04, 0x03, 0x02, 0x81}, 2, static_cast<int>(0x81020304U)},
        // a zero-length entry is stepped over by its two bytes
        {{0xC5, 0, 0xC5, 4, 0x78, 0x56, 0x34, 0x12}, 1, 0x12345678},
        // a short entry followed by another reads only its own value bytes
        {{0xC5, 1, 0x7F, 0xC5, 4, 1, 2, 3, 4}, 0, 0x7F},
        {{0xC5, 2, 0x34, 0x12, 0xC5, 4, 1, 2, 3, 4}, 0, 0x1234},
        {{0xC5, 3, 0x56, 0x34, 0x12, 0xC5, 4, 1, 2, 3, 4}, 0, 0x123456},
    };
    for (const Case &c : cases) {
        const Block b = raw_block(c.bytes);
        int out = -99;
        ASSERT_EQ(read_devcfg_intparam(b.data(), c.index, &out), 0) << "value " << c.value;
        EXPECT_EQ(out, c.value);
    }
}

TEST(Read, NeverReadsPastTheBlock)
{
    struct Case {
        const char *what;
        int tag_at;
        uint8_t length;
        int index;  // the entry asked for
        int result;
        int value;  // read, when the result is 0
    };
    // One or two entries placed near the end; the walk must not read beyond byte 63.
    const Case cases[] = {
        {"wanted entry ends at byte 63", 58, 4, 1, 0, 0},
        {"zero-length entry, tag at byte 62, length at byte 63", 62, 0, 1, 0, 0},
        {"wanted entry's value bytes pass byte 63", 59, 4, 1, -1, 0},
        {"length byte would be byte 64", 63, 0, 1, -1, 0},
        {"stepped-over entry reaches past the block", 58, 200, 2, -1, 0},
        {"first entry claims 255 bytes", 18, 255, 0, -1, 0},
    };
    // What lies past the block, from tag-looking to zero: no value of it may change the answer.
    const uint8_t traps[] = {0x00, 0x04, 0xC5, 0xFF};
    PageEnd end;
    for (const Case &c : cases) {
        GuardedBlock g;
        init_devcfg_header(g.data(), "edge", 0);
        if (c.tag_at != 18) {
            // entry 0 from byte 18 up to the placed entry
            g.block[18] = 0xC5;
            g.block[19] = static_cast<uint8_t>(c.tag_at - 20);
        }
        g.block[c.tag_at] = 0xC5;
        if (c.tag_at + 1 < DEVCFG_BLOCK_SIZE) {
            g.block[c.tag_at + 1] = c.length;
        }
        for (uint8_t trap : traps) {
            std::memset(g.after, trap, sizeof(g.after));
            int out = -99;
            EXPECT_EQ(read_devcfg_intparam(g.data(), c.index, &out), c.result) << c.what << ", trap " << int(trap);
            EXPECT_EQ(out, c.result == 0 ? c.value : -99) << c.what << ", trap " << int(trap);
        }
        // And with nothing readable past byte 63 at all.
        uint8_t *at_end = end.last(DEVCFG_BLOCK_SIZE);
        std::memcpy(at_end, g.data(), DEVCFG_BLOCK_SIZE);
        int out = -99;
        EXPECT_EQ(read_devcfg_intparam(at_end, c.index, &out), c.result) << c.what << ", at a page end";
    }
}

TEST(Read, NullArguments)
{
    const Block b = built_block("n", 1, {1});
    int out = -99;
    EXPECT_EQ(read_devcfg_intparam(nullptr, 0, &out), -1);
    EXPECT_EQ(out, -99);
    EXPECT_EQ(read_devcfg_intparam(b.data(), 0, nullptr), -1);
}

TEST(RoundTrip, ValuesAcrossTheRange)
{
    // Every bit pattern class: extremes, sign boundary, byte boundaries, a stride through the range.
    std::vector<int> values = {INT_MIN, INT_MIN + 1, -65536, -256, -255, -1, 0, 1, 127, 128, 255, 256, 65535, 65536, INT_MAX - 1, INT_MAX};
    for (int64_t v = INT_MIN; v <= INT_MAX; v += 0x01000193) {
        values.push_back(static_cast<int>(v));
    }
    for (size_t start = 0; start < values.size(); start += 7) {
        Block b{};
        init_devcfg_header(b.data(), "rt", 7);
        const size_t n = std::min<size_t>(7, values.size() - start);
        for (size_t k = 0; k < n; ++k) {
            ASSERT_EQ(write_devcfg_intparam(b.data(), values[start + k]), 0);
        }
        for (size_t k = 0; k < n; ++k) {
            int out = 0;
            ASSERT_EQ(read_devcfg_intparam(b.data(), static_cast<int>(k), &out), 0);
            EXPECT_EQ(out, values[start + k]);
        }
    }
}

}  // namespace
