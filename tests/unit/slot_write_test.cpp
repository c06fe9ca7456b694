// Writing a slot: the block it builds, the area it sends back, the lines it writes, and where
// it stops when a transfer fails.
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

const Trace kTransfers = {"open", "ioctl", "close", info_line(DEVCFG_LINE_TRANSFER_DONE, 0, 0),
                          "open", "ioctl", "close", info_line(DEVCFG_LINE_TRANSFER_DONE, 1, 0),
                          "open", "ioctl", "close", info_line(DEVCFG_LINE_TRANSFER_DONE, 0, 0)};

class SlotWriteTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // Every slot of the device holds something the write must carry over unchanged.
        for (size_t i = 0; i < kAreaSize; ++i) {
            area()[i] = static_cast<uint8_t>(i * 13 + 5);
        }
        std::memcpy(area_before, area(), kAreaSize);
    }

    static Block slot_in(const uint8_t *bytes, int slot)
    {
        Block b;
        std::memcpy(b.data(), bytes + DEVCFG_BLOCK_SIZE * slot, b.size());
        return b;
    }

    // The area as it was, with `slot` replaced by `block`.
    std::vector<uint8_t> area_with(int slot, const Block &block) const
    {
        std::vector<uint8_t> want(area_before, area_before + kAreaSize);
        std::memcpy(want.data() + DEVCFG_BLOCK_SIZE * slot, block.data(), block.size());
        return want;
    }

    static std::vector<uint8_t> bytes(const uint8_t *p) { return std::vector<uint8_t>(p, p + kAreaSize); }

    static std::string value_line(const char *name, int i, int v) { return debug_line(DEVCFG_LINE_VALUE_WRITTEN, name, i, v); }

    static std::string dropped_line(const char *name, int i, int v)
    {
        return error_line(DEVCFG_LINE_VALUE_REFUSED, name, i, v, DEVCFG_ERR_NO_ROOM);
    }

    uint8_t area_before[kAreaSize];
};

TEST_F(SlotWriteTest, StoresTheBlockAndCarriesOverTheOtherSlots)
{
    const int values[] = {1, -2, 258};
    EXPECT_EQ(write_dev_params(5, "abc", 3, values), 0);

    Trace want = {value_line("abc", 0, 1), value_line("abc", 1, -2), value_line("abc", 2, 258)};
    want.insert(want.end(), kTransfers.begin(), kTransfers.end());
    want.push_back(info_line(DEVCFG_LINE_WRITE_DONE, 0));
    EXPECT_EQ(trace(), want);

    const Block block = built_block("abc", 3, {1, -2, 258});
    const std::vector<const uint8_t *> sent = sent_requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(bytes(sent[1] + 16), area_with(5, block)) << "the area sent";
    EXPECT_EQ(bytes(area()), area_with(5, block));
    EXPECT_EQ(bytes(devcfg_image), area_with(5, block));

    // And it reads back.
    devcfg_intparams params{};
    EXPECT_EQ(read_dev_params(5, &params), 3);
    EXPECT_EQ(params.values[2], 258);
}

TEST_F(SlotWriteTest, ReturnsTheResultOfTheLastFetch)
{
    queue_response(Response{false, 1, 0});
    queue_response(Response{false, 2, 0});
    queue_response(Response{false, 7, 0});
    const int value = 9;
    EXPECT_EQ(write_dev_params(0, "r", 1, &value), 7);
    EXPECT_EQ(log_lines().back(), info_line(DEVCFG_LINE_WRITE_DONE, 7));
}

TEST_F(SlotWriteTest, FirstSlotAndLastSlot)
{
    const int value = 42;
    ASSERT_EQ(write_dev_params(0, "zero", 1, &value), 0);
    ASSERT_EQ(write_dev_params(31, "last", 1, &value), 0);
    std::vector<uint8_t> want = area_with(0, built_block("zero", 1, {42}));
    const Block last = built_block("last", 1, {42});
    std::memcpy(want.data() + kAreaSize - DEVCFG_BLOCK_SIZE, last.data(), last.size());
    EXPECT_EQ(bytes(area()), want);
}

TEST_F(SlotWriteTest, ValuesPastTheSeventhAreDropped)
{
    // The dropped values are negative: their lines show them as such.
    const int values[] = {10, 11, 12, 13, 14, 15, 16, -17, -2147483647 - 1};
    EXPECT_EQ(write_dev_params(2, "nine", 9, values), 0);

    Trace want;
    for (int i = 0; i < 9; ++i) {
        want.push_back(value_line("nine", i, values[i]));
        if (i >= 7) {
            want.push_back(dropped_line("nine", i, values[i]));
        }
    }
    want.insert(want.end(), kTransfers.begin(), kTransfers.end());
    want.push_back(info_line(DEVCFG_LINE_WRITE_DONE, 0));
    EXPECT_EQ(trace(), want);
    EXPECT_EQ(log_lines().at(10), dropped_line("nine", 8, -2147483647 - 1));
    EXPECT_EQ(slot_in(area(), 2), built_block("nine", 9, {10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(slot_in(area(), 2)[17], 9);
}

TEST_F(SlotWriteTest, ThreeHundredValues)
{
    std::vector<int> values(300);
    for (int i = 0; i < 300; ++i) values[i] = i - 150;
    EXPECT_EQ(write_dev_params(6, "many", 300, values.data()), 0);

    int debug = 0, dropped = 0;
    for (const std::string &line : log_lines()) {
        debug += line.rfind("3 ", 0) == 0;
        dropped += line.rfind("6 ", 0) == 0;
    }
    EXPECT_EQ(debug, 300);
    EXPECT_EQ(dropped, 293);
    EXPECT_EQ(log_lines().at(592), dropped_line("many", 299, 149));
    const Block stored = slot_in(area(), 6);
    EXPECT_EQ(stored[17], 44);
    EXPECT_EQ(stored, built_block("many", 300, {-150, -149, -148, -147, -146, -145, -144}));
}

TEST_F(SlotWriteTest, NoValues)
{
    // Zero or a negative count reads no value, so a null pointer is fine.
    const std::pair<int, uint8_t> cases[] = {{0, 0}, {-5, 251}};
    for (const auto &c : cases) {
        reset();
        EXPECT_EQ(write_dev_params(7, "none", c.first, nullptr), 0);
        Trace want = kTransfers;
        want.push_back(info_line(DEVCFG_LINE_WRITE_DONE, 0));
        EXPECT_EQ(trace(), want);
        const Block stored = slot_in(area(), 7);
        EXPECT_EQ(stored, built_block("none", c.first, {}));
        EXPECT_EQ(stored[17], c.second);
        EXPECT_EQ(analysis_param_header(stored.data()), 0);

        devcfg_intparams params{};
        EXPECT_EQ(read_dev_params(7, &params), -1);
    }
}

TEST_F(SlotWriteTest, LongNameIsCutInTheBlockOnly)
{
    const char *name = "abcdefghijklmnopqrst";
    const int value = -1;
    EXPECT_EQ(write_dev_params(1, name, 1, &value), 0);
    EXPECT_EQ(log_lines().front(), value_line(name, 0, -1));
    EXPECT_EQ(slot_in(area(), 1), built_block("abcdefghijklmn", 1, {-1}));
}

TEST_F(SlotWriteTest, SameArgumentsSameBlock)
{
    const int values[] = {3, 1, 4};
    ASSERT_EQ(write_dev_params(3, "pi", 3, values), 0);
    const Block first = slot_in(area(), 3);
    std::memset(area() + 3 * DEVCFG_BLOCK_SIZE, 0, DEVCFG_BLOCK_SIZE);
    ASSERT_EQ(write_dev_params(3, "pi", 3, values), 0);
    EXPECT_EQ(slot_in(area(), 3), first);
}

struct FailingTransfer {
    const char *what;
    int fails;  // 0: first fetch, 1: send, 2: second fetch
    Trace tail;  // the lines from the failing transfer on
};

// GoogleTest prints a parameter by its name (the default would dump the bytes, padding too).
void PrintTo(const FailingTransfer &c, std::ostream *os) { *os << c.what; }

class FailingTransferTest : public SlotWriteTest, public ::testing::WithParamInterface<FailingTransfer> {};

TEST_P(FailingTransferTest, StopsThere)
{
    const FailingTransfer &c = GetParam();
    std::memset(devcfg_image, 0x3C, sizeof(devcfg_image));
    const std::vector<uint8_t> image_before = bytes(devcfg_image);
    for (int i = 0; i < c.fails; ++i) {
        queue_response(Response{});
    }
    queue_response(Response{false, -1, 0});

    const int value = 77;
    EXPECT_EQ(write_dev_params(4, "w", 1, &value), -1);

    Trace want = {value_line("w", 0, 77)};
    want.insert(want.end(), kTransfers.begin(), kTransfers.begin() + 4 * c.fails);
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(trace(), want);

    const std::vector<uint8_t> with_block = area_with(4, built_block("w", 1, {77}));
    switch (c.fails) {
    case 0:  // nothing sent, the image as it was
        EXPECT_EQ(bytes(devcfg_image), image_before);
        EXPECT_EQ(bytes(area()), bytes(area_before));
        break;
    case 1:  // the new block waits in the image; the device kept the old area
        EXPECT_EQ(bytes(devcfg_image), with_block);
        EXPECT_EQ(bytes(area()), bytes(area_before));
        break;
    case 2:  // written, but the fetch after it failed
        EXPECT_EQ(bytes(devcfg_image), with_block);
        EXPECT_EQ(bytes(area()), with_block);
        break;
    }
}

const Trace kFailedRequest = {"open", "ioctl", error_line(DEVCFG_LINE_REQUEST_FAILED), "close"};

Trace failed_then(const std::string &line)
{
    Trace t = kFailedRequest;
    t.push_back(line);
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, FailingTransferTest,
    ::testing::Values(
        FailingTransfer{"first fetch", 0, failed_then(error_line(DEVCFG_LINE_FETCH_FAILED, -1))},
        FailingTransfer{"send", 1, failed_then(error_line(DEVCFG_LINE_SEND_FAILED, -1))},
        FailingTransfer{"second fetch", 2, failed_then(error_line(DEVCFG_LINE_FETCH_FAILED, -1))}),
    [](const ::testing::TestParamInfo<FailingTransfer> &info) { return std::to_string(info.param.fails); });

TEST_F(SlotWriteTest, FirstFetchCannotOpen)
{
    set_default_response(Response{true});
    EXPECT_EQ(write_dev_params(0, "w", 0, nullptr), -1);
    EXPECT_EQ(trace(), (Trace{"open", error_line(DEVCFG_LINE_OPEN_FAILED), error_line(DEVCFG_LINE_FETCH_FAILED, -1)}));
}

TEST_F(SlotWriteTest, RefusesBadArgumentsBeforeAnyTransfer)
{
    const int value = 1;
    struct Case {
        int slot;
        const char *name;
        int count;
        const int *values;
        std::string line;
    };
    const Case cases[] = {
        {-1, "n", 1, &value, error_line(DEVCFG_LINE_INVALID_SLOT, -1)},
        {32, "n", 1, &value, error_line(DEVCFG_LINE_INVALID_SLOT, 32)},
        {0, nullptr, 1, &value, error_line(DEVCFG_LINE_INVALID_ARGUMENT)},
        {0, nullptr, 0, nullptr, error_line(DEVCFG_LINE_INVALID_ARGUMENT)},
        {0, "n", 1, nullptr, error_line(DEVCFG_LINE_INVALID_ARGUMENT)},
    };
    for (const Case &c : cases) {
        reset();
        std::memcpy(area(), area_before, kAreaSize);
        EXPECT_EQ(write_dev_params(c.slot, c.name, c.count, c.values), -1);
        EXPECT_EQ(trace(), (Trace{c.line}));
        EXPECT_EQ(bytes(area()), bytes(area_before));
    }
}

}  // namespace
}  // namespace devcfg_test
