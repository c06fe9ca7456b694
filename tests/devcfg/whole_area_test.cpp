// devcfg's own whole-area requests (dump, restore, apply, erase and the fetches that verify)
// on the fake driver: the record's header as the driver's protocol has it, for a fetch and
// for a send; and each request's steps, logged as the library logs its own, with the node
// closed once whatever fails (the fixture checks that no descriptor stays open).
#include "device.h"
#include "device_test.h"
#include "log_lines.h"
#include "rpmb_ctl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// A line of the library with one number, as the fake log keeps it.
std::string logged(int priority, const char *line) { return std::to_string(priority) + " " + line; }

std::string done_line(int cmd)
{
    char line[128];
    std::snprintf(line, sizeof(line), DEVCFG_LINE_TRANSFER_DONE, cmd, 0);
    return logged(4, line);
}

TEST_F(WholeAreaTest, EachStepIsLoggedAsTheLibraryLogsItAndTheNodeIsClosedOnce)
{
    using Trace = std::vector<std::string>;
    Response open_fails;
    open_fails.open_fails = true;
    Response refused;
    refused.ioctl_result = -1;
    Response failed_status;
    failed_status.status = -5;
    const struct {
        const char *what;
        Response response;
        bool send;
        Trace trace;
        const char *reason;  // the start of the failure's message; null: none
    } cases[] = {
        {"a fetch", Response{}, false, {"open", "ioctl", "close", done_line(0)}, nullptr},
        {"a send", Response{}, true, {"open", "ioctl", "close", done_line(1)}, nullptr},
        {"a node that cannot be opened", open_fails, false, {"open", logged(6, DEVCFG_LINE_OPEN_FAILED)},
         "the control node /dev/qv_rpmb_ctl cannot be opened: "},
        {"an ioctl that fails", refused, true, {"open", "ioctl", logged(6, DEVCFG_LINE_REQUEST_FAILED), "close"},
         "the driver refused the request: "},
        {"a status that fails", failed_status, false, {"open", "ioctl", logged(6, DEVCFG_LINE_REQUEST_FAILED), "close"},
         "the driver failed the request with status -5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        set_default_response(c.response);
        uint8_t area_bytes[RPMB_CTL_AREA_SIZE];
        std::memset(area_bytes, 0x5A, sizeof(area_bytes));
        const devcfg_tool::Result<> done = c.send ? devcfg_tool::write_whole_area(area_bytes) : devcfg_tool::read_whole_area(area_bytes);
        EXPECT_EQ(trace(), c.trace);
        EXPECT_EQ(open_node_count(), 0);
        EXPECT_EQ(repeated_close_count(), 0);
        if (c.reason == nullptr) {
            EXPECT_TRUE(done.ok()) << done.error().message;
            continue;
        }
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error().message.rfind(c.reason, 0), 0U) << done.error().message;
        const uint8_t untouched[RPMB_CTL_AREA_SIZE] = {};
        EXPECT_NE(std::memcmp(area_bytes, untouched, sizeof(area_bytes)), 0) << "a failed transfer changed the caller's area";
    }
}

}  // namespace
}  // namespace devcfg_test
