// The two sides of each pair: a slot operation of the library, and its floor. The floor makes
// the same open, ioctl and close calls on the same fake driver and the same log calls into the
// same sink, and hands the driver each request record as the driver must receive it: for a
// fetch all 2064 bytes cleared but for the code and the magic; for a send the code, the magic
// and the area in `data`, copied in. The floor writes the library's lines by their names.
#include "devcfg_bench.h"

#include "device_double.h"
#include "log_lines.h"
#include "rpmb_ctl.h"

#include <android/log.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace devcfg_bench {
namespace {

rpmb_ctl_request_t g_floor_request;

void bare_exchange(int cmd)
{
    const int fd = open(RPMB_CTL_NODE, O_RDWR | O_CLOEXEC);
    const int ret = ioctl(fd, RPMB_CTL_IOCTL, &g_floor_request);
    close(fd);
    __android_log_print(ANDROID_LOG_INFO, DEVCFG_LOG_TAG, DEVCFG_LINE_TRANSFER_DONE, cmd, ret);
}

void floor_header(uint32_t code)
{
    g_floor_request.code = code;
    g_floor_request.status = 0;
    g_floor_request.magic = RPMB_CTL_MAGIC;
    g_floor_request.reserved = 0;
}

void floor_fetch()
{
    std::memset(&g_floor_request, 0, sizeof(g_floor_request));
    floor_header(RPMB_CTL_CODE_READ);
    bare_exchange(0);
}

void floor_send()
{
    floor_header(RPMB_CTL_CODE_WRITE);
    std::memcpy(g_floor_request.data, area_to_send(), sizeof(g_floor_request.data));
    bare_exchange(1);
}

devcfg_intparams g_params;

}  // namespace

void read_floor(const Case &c)
{
    floor_fetch();
    __android_log_print(ANDROID_LOG_INFO, DEVCFG_LOG_TAG, DEVCFG_LINE_INTRODUCTION, kName);
    for (int i = 0; i < c.values; ++i) {
        __android_log_print(ANDROID_LOG_INFO, DEVCFG_LOG_TAG, DEVCFG_LINE_ENTRY_READ, 0, i, kValues[i]);
    }
    const int last = c.values == DEVCFG_MAX_INTPARAMS ? 0 : -1;
    if (last < 0) {
        __android_log_print(ANDROID_LOG_INFO, DEVCFG_LOG_TAG, DEVCFG_LINE_ENTRY_READ, -1, c.values, kValues[c.values - 1]);
    }
    __android_log_print(ANDROID_LOG_INFO, DEVCFG_LOG_TAG, DEVCFG_LINE_READ_DONE, last, c.values);
}

void write_floor(const Case &c)
{
    for (int i = 0; i < c.values; ++i) {
        __android_log_print(ANDROID_LOG_DEBUG, DEVCFG_LOG_TAG, DEVCFG_LINE_VALUE_WRITTEN, kName, i, kValues[i]);
    }
    floor_fetch();
    floor_send();
    floor_fetch();
    __android_log_print(ANDROID_LOG_INFO, DEVCFG_LOG_TAG, DEVCFG_LINE_WRITE_DONE, 0);
}

void read_operation(const Case &c) { benchmark::DoNotOptimize(read_dev_params(c.slot, &g_params)); }

void write_operation(const Case &c) { benchmark::DoNotOptimize(write_dev_params(c.slot, kName, c.values, kValues)); }

std::vector<std::string> trace_of(Side side, const Case &c)
{
    prepare_device(c);
    side(c);
    std::vector<std::string> events = devcfg_test::trace();
    for (const uint8_t *request : devcfg_test::sent_requests()) {
        events.emplace_back(reinterpret_cast<const char *>(request), devcfg_test::kRequestSize);
    }
    if (devcfg_test::trace_overflowed()) {
        events.emplace_back("overflow");
    }
    return events;
}

}  // namespace devcfg_bench
