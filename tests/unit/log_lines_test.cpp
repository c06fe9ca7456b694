// The library's log tag and lines by their names in log_lines.h: the exact bytes that vendor log
// readers on existing devices match, misspellings included, and the priority the library writes
// each line at, seen in a call that writes it. This table is the one place a test spells them;
// every other test takes them from log_lines.h by name.
#include "cfgdevparam.h"
#include "device_test.h"
#include "log_lines.h"
#include "system_data.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace devcfg_test {
namespace {

struct Line {
    const char *name;
    const char *format;  // DEVCFG_LINE_<name>
    const char *bytes;   // what it must be
    int priority;
    void (*write)();  // a call of the library that writes it, on a fresh fake device
};

void PrintTo(const Line &line, std::ostream *os) { *os << line.name; }

void fetch() { do_system_data(SYSTEM_DATA_READ); }

void read_slot()
{
    devcfg_intparams params;
    read_dev_params(0, &params);
}

void write_slot()
{
    const int values[] = {5, 6, 7, 8, 9, 10, 11, 12};  // one more than fits
    write_dev_params(0, "ab", 8, values);
}

const Line kLines[] = {
    {"TRANSFER_DONE", DEVCFG_LINE_TRANSFER_DONE, "Success! --- do_system_data! cmd:%d, ret:%d.", ANDROID_LOG_INFO, fetch},
    {"OPEN_FAILED", DEVCFG_LINE_OPEN_FAILED, "Error! --- do_system_data Errored open fd!", ANDROID_LOG_ERROR,
     [] {
         set_default_response(Response{true});
         fetch();
     }},
    {"REQUEST_FAILED", DEVCFG_LINE_REQUEST_FAILED, "Error! --- do_system_data Errored!", ANDROID_LOG_ERROR,
     [] {
         set_default_response(Response{false, -1, 0});
         fetch();
     }},
    {"BAD_DIRECTION", DEVCFG_LINE_BAD_DIRECTION, "Error! --- do_system_data Errored cmd is error cmd: %d",
     ANDROID_LOG_ERROR, [] { do_system_data(2); }},
    {"INVALID_SLOT", DEVCFG_LINE_INVALID_SLOT, "Error! --- Invalid slot index! slot = %d\n", ANDROID_LOG_ERROR,
     [] { write_dev_params(DEVCFG_SLOT_COUNT, "ab", 0, nullptr); }},
    {"INVALID_ARGUMENT", DEVCFG_LINE_INVALID_ARGUMENT, "Error! --- Invalid argument!\n", ANDROID_LOG_ERROR,
     [] { read_dev_params(0, nullptr); }},
    {"FETCH_FAILED", DEVCFG_LINE_FETCH_FAILED, "Error! --- Read DeviceConfig Paramters Error! ret = %d\n",
     ANDROID_LOG_ERROR,
     [] {
         set_default_response(Response{true});
         read_slot();
     }},
    {"CHECKSUM_ERROR", DEVCFG_LINE_CHECKSUM_ERROR, "Error! --- Check Sum Error! ret = %d\n", ANDROID_LOG_ERROR,
     [] {
         std::memset(area(), 0xFF, kAreaSize);
         read_slot();
     }},
    // A never-written slot: zeros, whose CRC-8 is 0.
    {"HEADER_ERROR", DEVCFG_LINE_HEADER_ERROR, "Error! --- Analysis Param Header Error! ret = %d\n", ANDROID_LOG_ERROR,
     read_slot},
    {"INTRODUCTION", DEVCFG_LINE_INTRODUCTION, "Info --- introduction: %s\n", ANDROID_LOG_INFO,
     [] {
         write_slot();
         read_slot();
     }},
    {"ENTRY_READ", DEVCFG_LINE_ENTRY_READ, "Info! --- ret = %d, i = %d. tmp = %d\n", ANDROID_LOG_INFO,
     [] {
         write_slot();
         read_slot();
     }},
    {"READ_DONE", DEVCFG_LINE_READ_DONE, "Info! --- ret = %d, nums = %d\n", ANDROID_LOG_INFO,
     [] {
         write_slot();
         read_slot();
     }},
    {"VALUE_WRITTEN", DEVCFG_LINE_VALUE_WRITTEN, "%s data[%d]=%d Writed\n", ANDROID_LOG_DEBUG, write_slot},
    {"VALUE_REFUSED", DEVCFG_LINE_VALUE_REFUSED, "Error! --- %s data[%d]=%d Writed Errori! ret = %d\n",
     ANDROID_LOG_ERROR, write_slot},
    {"SEND_FAILED", DEVCFG_LINE_SEND_FAILED, "Error! --- Write DeviceConfig Paramters Error! ret = %d\n",
     ANDROID_LOG_ERROR,
     [] {
         queue_response(Response{});
         queue_response(Response{false, -1, 0});
         write_slot();
     }},
    {"WRITE_DONE", DEVCFG_LINE_WRITE_DONE, "Info! --- Write DeviceConfig Paramters ret = %d\n", ANDROID_LOG_INFO,
     write_slot},
};

// True when `text` is `format` with some argument for each %d (a decimal number) and %s (any
// text). The lines take no other conversion.
bool fits(const char *format, const char *text)
{
    if (*format == '\0') {
        return *text == '\0';
    }
    if (std::strncmp(format, "%s", 2) == 0) {
        for (const char *rest = text;; ++rest) {
            if (fits(format + 2, rest)) return true;
            if (*rest == '\0') return false;
        }
    }
    if (std::strncmp(format, "%d", 2) == 0) {
        const char *digits = *text == '-' ? text + 1 : text;
        const char *end = digits;
        while (*end >= '0' && *end <= '9') ++end;
        return end != digits && fits(format + 2, end);
    }
    return *format == *text && fits(format + 1, text + 1);
}

class LogLineTest : public DeviceTest, public ::testing::WithParamInterface<Line> {};

TEST_P(LogLineTest, HasItsBytesAndPriority)
{
    const Line &line = GetParam();
    EXPECT_EQ(std::string(line.format), line.bytes);

    line.write();
    int written = 0;
    for (size_t i = 0; i < event_count(); ++i) {
        const Event &e = event(i);
        if (e.kind == EventKind::log && fits(line.bytes, e.text)) {
            ++written;
            EXPECT_EQ(e.priority, line.priority) << "written as: " << e.text;
        }
    }
    EXPECT_GT(written, 0) << "the call did not write the line; it wrote:\n" << ::testing::PrintToString(log_lines());
}

INSTANTIATE_TEST_SUITE_P(EveryLine, LogLineTest, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<Line> &info) { return std::string(info.param.name); });

TEST(LogTag, IsTheLibrarys) { EXPECT_STREQ(DEVCFG_LOG_TAG, "devcfg_lib"); }

}  // namespace
}  // namespace devcfg_test
