// The tool's view of a slot (its state, result, name and values, which decode, read, restore
// and erase show and judge by) against what read_dev_params makes of the same block on the
// fake device: the result, the values it delivers, and the log line that tells the kind of
// refusal apart.
#include "blocks.h"
#include "device_test.h"
#include "log_lines.h"
#include "reference_crc8.h"
#include "slot_view.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace devcfg_test {
namespace {

using devcfg_tool::SlotState;
using devcfg_tool::SlotView;

// A line of the library as the fake log keeps it: its priority, a space, the line `format` makes.
__attribute__((format(printf, 2, 3))) std::string logged(int priority, const char *format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    return std::to_string(priority) + " " + line;
}

Block filled(uint8_t value)
{
    Block b;
    b.fill(value);
    return b;
}

// `b` changed by `edit`, with its CRC-8 stored again.
Block resealed(Block b, const std::function<void(Block &)> &edit)
{
    edit(b);
    b[DEVCFG_CRC_OFFSET] = reference_crc8(b.data(), DEVCFG_CRC_OFFSET);
    return b;
}

// Entries of the given lengths from byte 18, each value byte holding its own offset.
Block with_entries(std::initializer_list<int> lengths)
{
    return resealed(built_block("raw", 0, {}), [&](Block &b) {
        int pos = DEVCFG_ENTRY_OFFSET;
        for (int length : lengths) {
            b[pos] = DEVCFG_INTPARAM_TAG;
            b[pos + 1] = static_cast<uint8_t>(length);
            for (int i = 0; i < length && pos + 2 + i < DEVCFG_CRC_OFFSET; ++i) {
                b[pos + 2 + i] = static_cast<uint8_t>(pos + 2 + i);
            }
            pos += 2 + length;
        }
    });
}

struct Case {
    const char *what;
    Block block;
    SlotState state;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

const Case kCases[] = {
    {"never written", filled(0x00), SlotState::empty},
    {"all 0xFF", filled(0xFF), SlotState::checksum_mismatch},
    {"CRC byte wrong", [] { Block b = built_block("abc", 3, {1, -2, 258}); b[63] ^= 1; return b; }(),
     SlotState::checksum_mismatch},
    {"signature swapped", resealed(built_block("x", 1, {1}), [](Block &b) { std::swap(b[0], b[1]); }), SlotState::bad_header},
    {"format tag wrong", resealed(built_block("x", 1, {1}), [](Block &b) { b[16] = 0xC1; }), SlotState::bad_header},
    {"zeros but one byte, CRC right", resealed(filled(0x00), [](Block &b) { b[40] = 1; }), SlotState::bad_header},
    {"header, no entries", built_block("none", 0, {}), SlotState::no_entry_0},
    {"no entries, count byte says 5", built_block("none", 5, {}), SlotState::no_entry_0},
    {"one value", built_block("one", 1, {-1}), SlotState::ok},
    {"seven values", built_block("seven", 7, {INT32_MIN, INT32_MAX, 0, -1, 1, 258, -2}), SlotState::ok},
    {"count byte says 2, five entries", built_block("cnt", 2, {1, 2, 3, 4, 5}), SlotState::ok},
    {"count byte says 7, two entries", built_block("cnt", 7, {8, 9}), SlotState::ok},
    {"fourteen-byte name", built_block("abcdefghijklmn", 1, {5}), SlotState::ok},
    {"name bytes outside ASCII", built_block("\xE9\x01\x7F\xFF", 1, {5}), SlotState::ok},
    {"bytes after the name's zero", resealed(built_block("ab", 1, {5}), [](Block &b) { b[5] = 'z'; }), SlotState::ok},
    {"entries of lengths 0, 1, 2, 8", with_entries({0, 1, 2, 8}), SlotState::ok},
    {"entry 0 runs past the block", with_entries({255}), SlotState::no_entry_0},
    {"entry 3 runs past the block", with_entries({4, 4, 4, 60}), SlotState::ok},
    {"third tag cleared among seven",
     resealed(built_block("gap", 7, {1, 2, 3, 4, 5, 6, 7}), [](Block &b) { b[30] = 0; }), SlotState::ok},
    {"tag at byte 60", resealed(built_block("end", 7, {1, 2, 3, 4, 5, 6, 7}), [](Block &b) { b[60] = 0xC5; }),
     SlotState::ok},
};

class SlotViewTest : public DeviceTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SlotViewTest, AgreesWithSlotRead)
{
    const Case &c = GetParam();
    const SlotView v = devcfg_tool::view_slot(c.block.data());
    EXPECT_EQ(v.state, c.state) << devcfg_tool::state_name(v.state);
    for (int slot : {0, 17, 31}) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        reset();
        std::memset(area(), 0x3C, kAreaSize);
        std::memcpy(stored_slot(slot), c.block.data(), c.block.size());
        devcfg_intparams params;
        for (int &p : params.values) p = -77;
        const int result = read_dev_params(slot, &params);

        EXPECT_EQ(v.result, result);
        EXPECT_EQ(v.state == SlotState::ok, result > 0);
        for (int i = 0; i < result && i < v.value_count; ++i) {
            EXPECT_EQ(v.values[i], params.values[i]) << "value " << i;
        }
        if (result > 0) {
            EXPECT_EQ(v.value_count, result);
        }
        // The second line (after the fetch's) tells the states apart.
        const std::vector<std::string> lines = log_lines();
        ASSERT_GE(lines.size(), 2U);
        const std::string name(reinterpret_cast<const char *>(v.name), static_cast<size_t>(v.name_length));
        switch (v.state) {
        case SlotState::ok:
        case SlotState::no_entry_0: EXPECT_EQ(lines[1], logged(4, DEVCFG_LINE_INTRODUCTION, name.c_str())); break;
        case SlotState::checksum_mismatch: EXPECT_EQ(lines[1], logged(6, DEVCFG_LINE_CHECKSUM_ERROR, 0)); break;
        case SlotState::empty:
        case SlotState::bad_header: EXPECT_EQ(lines[1], logged(6, DEVCFG_LINE_HEADER_ERROR, -1)); break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, SlotViewTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace devcfg_test
