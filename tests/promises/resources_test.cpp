// What every call of the seven functions, and the transfer under them, leaves behind: no heap
// allocation, no descriptor (the control node is closed exactly once on every path, success
// and each failure: the fixture's end checks that none is left open or closed twice), the node
// opened with O_RDWR | O_CLOEXEC, and for a read nothing sent for writing and nothing stored.
//
// The library's lines go to the double's capture, which stands in for liblog and allocates
// nothing.
#include "alloc_counter.h"
#include "blocks.h"
#include "cfgdevparam.h"
#include "device_test.h"
#include "log_lines.h"
#include "system_data.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace devcfg_test {
namespace {

constexpr int kValidSlot = 2;
constexpr int kBadCrcSlot = 3;
constexpr int kEmptySlot = 4;
const int kValues[9] = {1, -2, 3, -4, 5, -6, 7, -8, 9};

Response open_fails()
{
    Response r;
    r.open_fails = true;
    return r;
}

Response ioctl_fails()
{
    Response r;
    r.ioctl_result = -1;
    return r;
}

Response status_negative()
{
    Response r;
    r.status = -5;
    return r;
}

struct Case {
    const char *name;
    void (*call)();
    bool writes_nothing;   // a read, or no transfer, was asked for: nothing may be sent for writing or stored
    int failing_transfer;  // 1-based; 0 when every transfer succeeds
    Response failure;
};

// Test names and failure messages show the case by its name.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

void read_slot(int slot)
{
    devcfg_intparams params;
    read_dev_params(slot, &params);
}

void write_slot(int slot, int count) { write_dev_params(slot, "board", count, kValues); }

template <typename Fn>
void on_block(Fn fn)
{
    uint8_t block[DEVCFG_BLOCK_SIZE] = {};
    fn(block);
}

const Case kCases[] = {
    {"read", [] { read_slot(kValidSlot); }, true, 0, {}},
    {"read_bad_crc", [] { read_slot(kBadCrcSlot); }, true, 0, {}},
    {"read_bad_header", [] { read_slot(kEmptySlot); }, true, 0, {}},
    {"read_open_fails", [] { read_slot(kValidSlot); }, true, 1, open_fails()},
    {"read_ioctl_fails", [] { read_slot(kValidSlot); }, true, 1, ioctl_fails()},
    {"read_status_negative", [] { read_slot(kValidSlot); }, true, 1, status_negative()},
    {"read_bad_slot", [] { read_slot(DEVCFG_SLOT_COUNT); }, true, 0, {}},
    {"read_null_record", [] { read_dev_params(0, nullptr); }, true, 0, {}},
    {"write", [] { write_slot(5, 3); }, false, 0, {}},
    {"write_nine_values", [] { write_slot(5, 9); }, false, 0, {}},
    {"write_fetch_open_fails", [] { write_slot(5, 3); }, false, 1, open_fails()},
    {"write_send_ioctl_fails", [] { write_slot(5, 3); }, false, 2, ioctl_fails()},
    {"write_send_status_negative", [] { write_slot(5, 3); }, false, 2, status_negative()},
    {"write_refetch_status_negative", [] { write_slot(5, 3); }, false, 3, status_negative()},
    {"write_bad_slot", [] { write_slot(-1, 3); }, false, 0, {}},
    {"write_null_name", [] { write_dev_params(5, nullptr, 1, kValues); }, false, 0, {}},
    {"transfer_read", [] { do_system_data(SYSTEM_DATA_READ); }, true, 0, {}},
    {"transfer_read_open_fails", [] { do_system_data(SYSTEM_DATA_READ); }, true, 1, open_fails()},
    {"transfer_read_ioctl_fails", [] { do_system_data(SYSTEM_DATA_READ); }, true, 1, ioctl_fails()},
    {"transfer_read_status_negative", [] { do_system_data(SYSTEM_DATA_READ); }, true, 1, status_negative()},
    {"transfer_write", [] { do_system_data(SYSTEM_DATA_WRITE); }, false, 0, {}},
    {"transfer_write_open_fails", [] { do_system_data(SYSTEM_DATA_WRITE); }, false, 1, open_fails()},
    {"transfer_write_ioctl_fails", [] { do_system_data(SYSTEM_DATA_WRITE); }, false, 1, ioctl_fails()},
    {"transfer_write_status_negative", [] { do_system_data(SYSTEM_DATA_WRITE); }, false, 1, status_negative()},
    {"transfer_cmd_refused", [] { do_system_data(7); }, true, 0, {}},
    {"calculate_crc8", [] { on_block([](uint8_t *b) { calculate_crc8(b, DEVCFG_CRC_OFFSET); }); }, true, 0, {}},
    {"analysis_param_header", [] { on_block([](uint8_t *b) { analysis_param_header(b); }); }, true, 0, {}},
    {"init_devcfg_header", [] { on_block([](uint8_t *b) { init_devcfg_header(b, "board", 1); }); }, true, 0, {}},
    {"read_devcfg_intparam", [] { on_block([](uint8_t *b) { int v; read_devcfg_intparam(b, 0, &v); }); }, true, 0, {}},
    {"write_devcfg_intparam", [] { on_block([](uint8_t *b) { write_devcfg_intparam(b, 7); }); }, true, 0, {}},
};

// Descriptors of the process that are open right now, the control node's fakes excepted.
int open_descriptors()
{
    DIR *dir = opendir("/proc/self/fd");
    int count = 0;
    while (readdir(dir) != nullptr) {
        ++count;
    }
    closedir(dir);
    return count;
}

// The transfer's line after it tried to open the node: its success line, or the open or request
// failure (a refused cmd does not get that far).
bool tried_the_node(const std::string &line)
{
    const std::string done = DEVCFG_LINE_TRANSFER_DONE;
    const std::string done_before_arguments = done.substr(0, done.find('%'));
    return line.rfind(done_before_arguments, 0) == 0 || line == DEVCFG_LINE_OPEN_FAILED || line == DEVCFG_LINE_REQUEST_FAILED;
}

class ResourcesTest : public DeviceTest, public ::testing::WithParamInterface<Case> {
protected:
    static void SetUpTestSuite()
    {
        reset();
    }

    void SetUp() override
    {
        DeviceTest::SetUp();
        const Block valid = built_block("board", 2, {11, -12});
        std::memcpy(stored_slot(kValidSlot), valid.data(), valid.size());
        std::memcpy(stored_slot(kBadCrcSlot), valid.data(), valid.size());
        stored_slot(kBadCrcSlot)[DEVCFG_CRC_OFFSET] ^= 0xFF;

        const Case &c = GetParam();
        for (int i = 1; i < c.failing_transfer; ++i) {
            queue_response(Response{});
        }
        if (c.failing_transfer > 0) {
            queue_response(c.failure);
        }
    }
};

TEST_P(ResourcesTest, CallLeavesNothingBehind)
{
    const Case &c = GetParam();
    uint8_t stored_before[kAreaSize];
    std::memcpy(stored_before, area(), kAreaSize);
    const int descriptors_before = open_descriptors();

    start_counting_allocations();
    c.call();
    const long allocations = stop_counting_allocations();

    EXPECT_EQ(allocations, 0) << "heap allocations during the call";
    EXPECT_EQ(open_node_count(), 0) << "the control node was not closed";
    EXPECT_EQ(open_descriptors(), descriptors_before) << "a descriptor opened during the call is still open";
    // Every transfer that the library logged must have reached the fake node; otherwise the
    // checks below would pass on calls that never came to it.
    int opens = 0;
    int transfers = 0;
    for (size_t i = 0; i < event_count(); ++i) {
        const Event &e = event(i);
        opens += e.kind == EventKind::open;
        transfers += e.kind == EventKind::log && tried_the_node(e.text);
        if (e.kind == EventKind::open) {
            EXPECT_EQ(e.flags, O_RDWR | O_CLOEXEC)
                << "control node opened with flags 0x" << std::hex << e.flags << ", not O_RDWR | O_CLOEXEC";
        }
        if (c.writes_nothing && e.kind == EventKind::ioctl) {
            uint32_t code;
            std::memcpy(&code, e.sent, sizeof(code));
            EXPECT_EQ(code, RPMB_CTL_CODE_READ) << "a read sent request code 0x" << std::hex << code;
        }
    }
    EXPECT_EQ(opens, transfers) << "transfers that did not reach the fake control node";
    if (c.writes_nothing) {
        EXPECT_EQ(std::memcmp(area(), stored_before, kAreaSize), 0) << "a read changed the stored area";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, ResourcesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The counter itself, in this build: a miss here would let every count above pass.
TEST(AllocationCounter, SeesMallocAndNew)
{
    static void *volatile sink;
    start_counting_allocations();
    sink = std::malloc(16);
    std::free(sink);
    sink = new int(1);
    delete static_cast<int *>(sink);
    EXPECT_EQ(stop_counting_allocations(), 2);
}

}  // namespace
}  // namespace devcfg_test
