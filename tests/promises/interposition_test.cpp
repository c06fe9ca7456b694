// A program that defines functions under the names of the library's codec exports takes those
// names over: its own calls reach its definitions, and so would every call that the dynamic
// linker resolves. The slot operations of libcfgdevparam.so call the codec inside the library,
// so such a program changes nothing of what they build, check, send or log.
//
// This program links the shared library (not its objects) and defines all five codec names,
// each with an answer that a slot operation would show at once: a CRC that never matches, a
// header that is never valid, an append that never fits, an entry that is never there, a header
// that is never written.
#include "cfgdevparam.h"
#include "device_double.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
uint8_t calculate_crc8(const uint8_t *, int) { return 0x5A; }
int analysis_param_header(const uint8_t *) { return DEVCFG_ERR_GENERAL; }
void init_devcfg_header(uint8_t *, const char *, int) {}
int read_devcfg_intparam(const uint8_t *, int, int *) { return DEVCFG_ERR_GENERAL; }
int write_devcfg_intparam(uint8_t *, int) { return DEVCFG_ERR_NO_ROOM; }
}

namespace devcfg_test {
namespace {

// The block that name "abc", count 3 and the values 1, -2 and 258 make.
const uint8_t kAbcBlock[DEVCFG_BLOCK_SIZE] = {
    0xCC, 0x55, 0x61, 0x62, 0x63, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xC0, 0x03, 0xC5, 0x04, 0x01, 0x00, 0x00, 0x00, 0xC5, 0x04, 0xFE, 0xFF, 0xFF, 0xFF, 0xC5, 0x04,
    0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5B,
};

TEST(InterposedCodec, SlotOperationsKeepTheLibrarysOwn)
{
    reset();
    const int values[] = {1, -2, 258};
    EXPECT_EQ(write_dev_params(4, "abc", 3, values), 0);
    EXPECT_EQ(std::memcmp(area() + DEVCFG_BLOCK_SIZE * 4, kAbcBlock, sizeof(kAbcBlock)), 0)
        << "the block stored was not built by the library's own codec";

    devcfg_intparams params{};
    EXPECT_EQ(read_dev_params(4, &params), 3);
    EXPECT_EQ(params.values[0], 1);
    EXPECT_EQ(params.values[1], -2);
    EXPECT_EQ(params.values[2], 258);

    const std::vector<std::string> lines = log_lines();
    ASSERT_GE(lines.size(), 2u);
    for (const std::string &line : lines) {
        EXPECT_EQ(line.find("Error!"), std::string::npos) << line;
    }
    EXPECT_EQ(open_node_count(), 0);
    EXPECT_FALSE(trace_overflowed());
}

}  // namespace
}  // namespace devcfg_test
