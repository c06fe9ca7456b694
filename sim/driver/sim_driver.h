// The simulated control driver, whatever carries its requests: the fault plan, and the answer
// to each request record, served from the area store (area_store.h). The preload simulator
// (sim/preload) and devcfg-node (sim/cuse) are thin front ends over it: they count the opens
// of the node, hand each ioctl here, and print the line an answer carries with their own
// prefix. Nothing here prints or calls back into a front end.
#ifndef DEVCFG_SIM_DRIVER_H
#define DEVCFG_SIM_DRIVER_H

#include "result.h"
#include "rpmb_ctl.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <string>

namespace sim_driver {

using devcfg_base::Error;
using devcfg_base::Result;

// How a request (one open, ioctl, close of the node) is made to fail; kFaultKinds
// (sim_driver.cpp) names and describes each.
enum class Fault { none, open, ioctl, status, drop, noack };

// The status a request failed by a status fault gets.
constexpr int32_t kFailedStatus = -EIO;

// One open of the node: its number, counted from 1, and the fault planned for it.
struct Request {
    unsigned long number;
    Fault fault;
};

// The faults to inject, by request number: "N:KIND[,N:KIND...]" with KIND one of the names of
// kFaultKinds.
class FaultPlan {
public:
    // Reads `text` into the plan. A malformed one fails (EINVAL) with the reason, and leaves
    // the plan as it was.
    Result<> parse(const std::string &text);

    // Counts an open of the node and returns its request. Safe from several threads.
    Request begin();

private:
    std::map<unsigned long, Fault> faults_;
    std::atomic<unsigned long> opened_{0};
};

// The names of the fault kinds, as the usage and the messages list them: "open, ioctl,
// status, drop or noack".
std::string fault_names();

// How a malformed plan is said after the reason parse() gives.
constexpr const char *kFaultsExpected = "(expected a comma-separated list like 2:open,3:ioctl,4:status)";

// What the driver answers an open or an ioctl. Success: the call returns 0 (an ioctl's record
// is filled as the driver fills it), and the value is a line that says what happened (an
// injected fault), or "". Failure: the call fails with the error's code (an errno), and its
// message, when not empty, says why (a refusal, an injected fault, a failure of the store).

// The answer to the open of `request`: an open fault fails it with EIO.
Result<std::string> open(const Request &request);

// The answer to an ioctl with request number `number` on the descriptor of `request`, whose
// argument is `record` (nullptr for a null pointer). The record is read and written in place;
// the area lives in the file `area`; `node` is the node's path, for the lines.
Result<std::string> ioctl(const Request &request, unsigned long number, rpmb_ctl_request_t *record,
                          const std::string &area, const std::string &node);

}  // namespace sim_driver

#endif
