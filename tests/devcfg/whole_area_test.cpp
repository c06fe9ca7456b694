// devcfg's own whole-area requests (dump, restore, apply, erase and the fetches that verify)
// on the fake driver: the record's header as the driver's protocol has it, for a fetch and
// for a send.
#include "device.h"
#include "device_test.h"
#include "rpmb_ctl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace devcfg_test {
namespace {

using WholeAreaTest = DeviceTest;

uint32_t word_at(const uint8_t *record, size_t offset)
{
    uint32_t word = 0;
    std::memcpy(&word, record + offset, sizeof(word));
    return word;
}

TEST_F(WholeAreaTest, FetchAndSendSetTheWholeHeader)
{
    uint8_t area_bytes[RPMB_CTL_AREA_SIZE];
    ASSERT_TRUE(devcfg_tool::read_whole_area(area_bytes).ok());
    ASSERT_TRUE(devcfg_tool::write_whole_area(area_bytes).ok());
    ASSERT_TRUE(devcfg_tool::read_whole_area(area_bytes).ok());
    const auto sent = sent_requests();
    ASSERT_EQ(sent.size(), 3U);
    const uint32_t codes[] = {RPMB_CTL_CODE_READ, RPMB_CTL_CODE_WRITE, RPMB_CTL_CODE_READ};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(word_at(sent[i], offsetof(rpmb_ctl_request_t, code)), codes[i]) << "request " << i;
        EXPECT_EQ(word_at(sent[i], offsetof(rpmb_ctl_request_t, status)), 0U) << "request " << i;
        EXPECT_EQ(word_at(sent[i], offsetof(rpmb_ctl_request_t, magic)), RPMB_CTL_MAGIC) << "request " << i;
        EXPECT_EQ(word_at(sent[i], offsetof(rpmb_ctl_request_t, reserved)), 0U) << "request " << i;
    }
}

}  // namespace
}  // namespace devcfg_test
