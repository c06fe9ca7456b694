// Reading a slot: what it returns, what it writes into the caller's record, and the exact
// sequence of transfers and log lines on each path.
#include "blocks.h"
#include "cfgdevparam.h"
#include "device_test.h"
#include "log_lines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace devcfg_test {
namespace {

using Trace = std::vector<std::string>;

const std::string kFetched = info_line(DEVCFG_LINE_TRANSFER_DONE, 0, 0);
constexpr int kUntouched = -77;

class SlotReadTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        for (int &v : params.values) v = kUntouched;
    }

    static void store(int slot, const Block &block) { std::memcpy(stored_slot(slot), block.data(), block.size()); }

    static std::string entry_line(int ret, int i, int tmp) { return info_line(DEVCFG_LINE_ENTRY_READ, ret, i, tmp); }

    static std::string final_line(int ret, int nums) { return info_line(DEVCFG_LINE_READ_DONE, ret, nums); }

    bool record_untouched() const
    {
        for (int v : params.values) {
            if (v != kUntouched) return false;
        }
        return true;
    }

    devcfg_intparams params;
};

TEST_F(SlotReadTest, SevenValues)
{
    store(4, built_block("board", 7, {1, -2, 3, -4, 5, -6, 2147483647}));
    EXPECT_EQ(read_dev_params(4, &params), 7);
    const int want[] = {1, -2, 3, -4, 5, -6, 2147483647};
    EXPECT_EQ(std::memcmp(params.values, want, sizeof(want)), 0);

    Trace expected = {"open", "ioctl", "close", kFetched, info_line(DEVCFG_LINE_INTRODUCTION, "board")};
    for (int i = 0; i < 7; ++i) {
        expected.push_back(entry_line(0, i, want[i]));
    }
    expected.push_back(final_line(0, 7));
    EXPECT_EQ(trace(), expected);
}

TEST_F(SlotReadTest, SomeValues)
{
    store(0, built_block("abc", 3, {1, -2, 258}));
    EXPECT_EQ(read_dev_params(0, &params), 3);
    EXPECT_EQ(params.values[0], 1);
    EXPECT_EQ(params.values[1], -2);
    EXPECT_EQ(params.values[2], 258);
    for (int i = 3; i < 7; ++i) {
        EXPECT_EQ(params.values[i], kUntouched) << "element " << i;
    }
    // The line of the missing entry shows the last value read.
    EXPECT_EQ(trace(), (Trace{"open", "ioctl", "close", kFetched, info_line(DEVCFG_LINE_INTRODUCTION, "abc"),
                              entry_line(0, 0, 1), entry_line(0, 1, -2), entry_line(0, 2, 258),
                              entry_line(-1, 3, 258), final_line(-1, 3)}));
}

TEST_F(SlotReadTest, NoEntryZero)
{
    store(9, built_block("empty", 0, {}));
    EXPECT_EQ(read_dev_params(9, &params), -1);
    EXPECT_TRUE(record_untouched());
    EXPECT_EQ(trace(), (Trace{"open", "ioctl", "close", kFetched, info_line(DEVCFG_LINE_INTRODUCTION, "empty"),
                              entry_line(-1, 0, 0), final_line(-1, 0)}));
}

TEST_F(SlotReadTest, CountByteIsNotConsulted)
{
    struct Case {
        int count;
        std::initializer_list<int> values;
        int result;
    };
    for (const Case &c : {Case{2, {1, 2, 3, 4, 5}, 5}, Case{7, {8, 9}, 2}}) {
        store(1, built_block("cnt", c.count, c.values));
        EXPECT_EQ(read_dev_params(1, &params), c.result) << "count byte " << c.count;
    }
}

struct BadBlock {
    const char *what;
    Block block;
    int transfer_result;
    int result;
    std::string line;
};

// GoogleTest prints a parameter by its name (the default would dump the bytes, padding too).
void PrintTo(const BadBlock &c, std::ostream *os) { *os << c.what; }

Block filled(uint8_t value)
{
    Block b;
    b.fill(value);
    return b;
}

Block wrong_signature_and_crc()
{
    Block b = built_block("x", 1, {1});
    b[0] = 0x00;
    return b;
}

Block valid_crc_bad_header()
{
    Block b = built_block("x", 1, {1});
    b[16] = 0xC1;
    b[63] = calculate_crc8(b.data(), 63);
    return b;
}

class BadBlockTest : public SlotReadTest, public ::testing::WithParamInterface<BadBlock> {};

// The checksum is compared before the header is looked at; neither failure touches the record.
TEST_P(BadBlockTest, IsRefused)
{
    const BadBlock &c = GetParam();
    store(31, c.block);
    set_default_response(Response{false, c.transfer_result, 0});
    EXPECT_EQ(read_dev_params(31, &params), c.result);
    EXPECT_TRUE(record_untouched());
    const std::string fetched = info_line(DEVCFG_LINE_TRANSFER_DONE, 0, c.transfer_result);
    EXPECT_EQ(trace(), (Trace{"open", "ioctl", "close", fetched, c.line}));
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BadBlockTest,
    ::testing::Values(
        BadBlock{"never written", filled(0x00), 0, -1, error_line(DEVCFG_LINE_HEADER_ERROR, -1)},
        BadBlock{"all 0xFF", filled(0xFF), 0, -2, error_line(DEVCFG_LINE_CHECKSUM_ERROR, 0)},
        BadBlock{"wrong signature and CRC", wrong_signature_and_crc(), 0, -2, error_line(DEVCFG_LINE_CHECKSUM_ERROR, 0)},
        BadBlock{"positive transfer result", filled(0xFF), 5, -2, error_line(DEVCFG_LINE_CHECKSUM_ERROR, 5)},
        BadBlock{"valid CRC, bad tag", valid_crc_bad_header(), 0, -1, error_line(DEVCFG_LINE_HEADER_ERROR, -1)}),
    [](const ::testing::TestParamInfo<BadBlock> &info) { return "case" + std::to_string(info.index); });

TEST_F(SlotReadTest, FailedTransfer)
{
    struct Case {
        Response response;
        Trace trace;
    };
    const Case cases[] = {
        {Response{true}, {"open", error_line(DEVCFG_LINE_OPEN_FAILED)}},
        {Response{false, -1, 0}, {"open", "ioctl", error_line(DEVCFG_LINE_REQUEST_FAILED), "close"}},
        {Response{false, 0, -3}, {"open", "ioctl", error_line(DEVCFG_LINE_REQUEST_FAILED), "close"}},
    };
    for (const Case &c : cases) {
        reset();
        store(2, built_block("abc", 1, {1}));
        std::memset(devcfg_image, 0x3C, sizeof(devcfg_image));
        set_default_response(c.response);
        EXPECT_EQ(read_dev_params(2, &params), -1);
        Trace want = c.trace;
        want.push_back(error_line(DEVCFG_LINE_FETCH_FAILED, -1));
        EXPECT_EQ(trace(), want);
        EXPECT_TRUE(record_untouched());
        for (uint8_t b : devcfg_image) {
            ASSERT_EQ(b, 0x3C) << "the image changed after a failed transfer";
        }
    }
}

TEST_F(SlotReadTest, NameLine)
{
    const std::pair<const char *, const char *> cases[] = {
        {"", ""},
        {"abcdefghijklmn", "abcdefghijklmn"},        // full field
        {"abcdefghijklmnopqrst", "abcdefghijklmn"},  // stored cut
    };
    for (const auto &c : cases) {
        reset();
        store(3, built_block(c.first, 1, {1}));
        ASSERT_EQ(read_dev_params(3, &params), 1);
        EXPECT_EQ(log_lines().at(1), info_line(DEVCFG_LINE_INTRODUCTION, c.second));
    }
}

// Fills the stack below the caller's frame with '#', where the frame of the next call the caller
// makes will lie: a name buffer left without its terminator then runs into '#'s, not into zero
// bytes that a fresh stack happens to hold.
void poison_stack_below()
{
    volatile char junk[64 * 1024];
    for (size_t i = 0; i < sizeof(junk); ++i) {
        junk[i] = '#';
    }
}
void (*volatile g_poison_stack_below)() = poison_stack_below;  // called, never inlined

// A name that fills its field has no terminator in the block: the line shows its 14 bytes and
// nothing that follows them, whatever the stack holds.
TEST_F(SlotReadTest, FullNameLineStopsAtTheField)
{
    Block block = built_block("abcdefghijklmn", 1, {1});
    store(3, block);
    g_poison_stack_below();
    ASSERT_EQ(read_dev_params(3, &params), 1);
    EXPECT_EQ(log_lines().at(1), info_line(DEVCFG_LINE_INTRODUCTION, "abcdefghijklmn"));
}

TEST_F(SlotReadTest, SlotsAreFoundByOffset)
{
    store(0, built_block("first", 1, {100}));
    store(31, built_block("last", 2, {310, 311}));
    EXPECT_EQ(read_dev_params(0, &params), 1);
    EXPECT_EQ(params.values[0], 100);
    EXPECT_EQ(read_dev_params(31, &params), 2);
    EXPECT_EQ(params.values[0], 310);
    EXPECT_EQ(params.values[1], 311);
    EXPECT_EQ(read_dev_params(30, &params), -1);  // never written

    // Each call fetched the area afresh, and nothing was ever sent to the device.
    const std::vector<const uint8_t *> sent = sent_requests();
    ASSERT_EQ(sent.size(), 3u);
    for (const uint8_t *request : sent) {
        uint32_t code;
        std::memcpy(&code, request, sizeof(code));
        EXPECT_EQ(code, 0x21560787U);
    }
}

TEST_F(SlotReadTest, RefusesBadArgumentsBeforeAnyTransfer)
{
    store(0, built_block("abc", 1, {1}));
    for (int slot : {-1, 32, 1000, -2147483647 - 1}) {
        reset();
        EXPECT_EQ(read_dev_params(slot, &params), -1);
        EXPECT_EQ(trace(), (Trace{error_line(DEVCFG_LINE_INVALID_SLOT, slot)}));
        EXPECT_TRUE(record_untouched());
    }
    reset();
    EXPECT_EQ(read_dev_params(0, nullptr), -1);
    EXPECT_EQ(trace(), (Trace{error_line(DEVCFG_LINE_INVALID_ARGUMENT)}));
}

}  // namespace
}  // namespace devcfg_test
