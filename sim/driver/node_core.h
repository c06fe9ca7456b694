// The simulated control driver, whatever carries its requests: the fault plan, and the answer
// to each request record, served from the area store. The preload simulator (sim/preload) and
// devcfg-node (sim/cuse) are thin front ends over it: they count the opens of the node,
// hand each ioctl here, and print the line an answer carries with their own prefix. Nothing
// here prints or calls back into a front end.
#ifndef DEVCFG_NODE_CORE_H
#define DEVCFG_NODE_CORE_H

#include "rpmb_ctl.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <string>

namespace node_core {

// How a request (one open, ioctl, close of the node) is made to fail; kFaultKinds (node_core.cpp)
// names and describes each.
enum class Fault { none, open, ioctl, status, drop, noack };

// The status a request failed by a status fault gets.
constexpr int32_t kFailedStatus = -EIO;

// One open of the node: its number, counted from 1, and the fault planned for it.
struct Request {
    unsigned long number;
    Fault fault;
};

// What the driver answers: error 0 is success (the ioctl returns 0, the record is filled as
// the driver fills it); otherwise the call fails with that errno. `line`, when not empty, says
// what happened (a refusal, an injected fault, a failure of the store).
struct Answer {
    int error;
    std::string line;
};

// The faults to inject, by request number: "N:KIND[,N:KIND...]" with KIND one of the names of
// kFaultKinds.
class FaultPlan {
public:
    // Reads `text` into the plan. Returns false, with `why` set, when it is malformed; the
    // plan is then left empty.
    bool parse(const std::string &text, std::string &why);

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

// The answer to the open of `request`: an open fault fails it with EIO.
Answer open(const Request &request);

// The answer to an ioctl with request number `number` on the descriptor of `request`, whose
// argument is `record` (nullptr for a null pointer). The record is read and written in place;
// the area lives in the file `area`; `node` is the node's path, for the lines.
Answer ioctl(const Request &request, unsigned long number, rpmb_ctl_request_t *record, const std::string &area,
             const std::string &node);

}  // namespace node_core

#endif
