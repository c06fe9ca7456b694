// The tool's side of the device: where the library's log lines go, what they tell about a
// failed call, and the whole-area transfer (which the seven functions do not offer), made over
// the driver's protocol header with the library's log lines.
#ifndef DEVCFG_TOOL_DEVICE_H
#define DEVCFG_TOOL_DEVICE_H

#include "result.h"

#include <cstdint>
#include <functional>
#include <string>

namespace devcfg_tool {

using devcfg_base::Result;

// Sends every line under the library's tag to standard error, one line each (the trailing
// newline dropped, every byte outside printable ASCII shown as \xHH), from `min_priority` up;
// on a device every line also reaches the platform log, as without the tool.
void route_library_log(int min_priority);

// Why the control node could not be opened, `error_number` being errno of the failed open:
// the system's reason and what to try next.
std::string node_open_failure(int error_number);

// What the library's lines told since the last forget_log(): the transfers that succeeded, the
// reason of a failed one, whether a slot read refused a header (a checksum mismatch has its
// own result, -2), and the name it found in the block it read.
struct LogSeen {
    int transfers_done = 0;
    bool transfer_failed = false;
    bool open_failed = false;  // the transfer failed at the open of the node
    std::string transfer_failure;  // why, in words
    bool header_error = false;
    bool name_seen = false;
    std::string name;  // the bytes of the name field up to its first zero byte
};
const LogSeen &log_seen();
void forget_log();

// The whole area from the device, and to it. Each fails when the transfer fails (the node
// cannot be opened, with the system's reason, or the driver failed the request); `out` is then
// unchanged.
Result<> read_whole_area(uint8_t *out);
Result<> write_whole_area(const uint8_t *in);

// A fetch of the tool's own, for its judgement of what the library's calls saw: on `node`, a
// descriptor of the node already open, and without a log line (the log shows the library's
// transfers and the tool's whole-area ones).
Result<> snapshot_area(int node, uint8_t *out);

// After a send that failed, what the device holds, by one more fetch: "; fetched again, " and
// what `judge` makes of the area fetched, or why that fetch failed. The end of the failed
// send's message.
std::string after_failed_send(const std::function<std::string(const uint8_t *area)> &judge);

}  // namespace devcfg_tool

#endif
