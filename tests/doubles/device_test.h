// GoogleTest fixture for every test that calls into the library: a fresh fake device and log
// capture for each test, a zero image, and at the end the checks that hold for every call:
// each line carries the library's tag, no node descriptor is left open or closed twice, the
// trace did not overflow.
#ifndef DEVCFG_TEST_DEVICE_TEST_H
#define DEVCFG_TEST_DEVICE_TEST_H

#include "device_double.h"
#include "log_lines.h"

#include <gtest/gtest.h>

#include <cstring>

#include "system_data.h"

namespace devcfg_test {

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset();
        std::memset(devcfg_image, 0, sizeof(devcfg_image));
    }

    void TearDown() override
    {
        EXPECT_FALSE(trace_overflowed());
        EXPECT_EQ(open_node_count(), 0) << "a control node descriptor was left open";
        EXPECT_EQ(repeated_close_count(), 0) << "a control node descriptor was closed twice";
        for (size_t i = 0; i < event_count(); ++i) {
            if (event(i).kind == EventKind::log) {
                EXPECT_STREQ(event(i).tag, DEVCFG_LOG_TAG) << "line: " << event(i).text;
            }
        }
    }

    // The 64 bytes of slot `slot` in the driver's stored area.
    static uint8_t *stored_slot(int slot) { return area() + DEVCFG_BLOCK_SIZE * slot; }
};

}  // namespace devcfg_test

#endif  // DEVCFG_TEST_DEVICE_TEST_H
