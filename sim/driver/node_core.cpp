// The fault plan and the serving of one request record per ioctl.
#include "node_core.h"

#include "area_store.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace node_core {
namespace {

// The fault kinds, by the name a plan gives them.
struct FaultKind {
    Fault fault;
    const char *name;
};
// Fault::none has no entry, so a plan cannot name it. A kind added here is at once accepted by
// parse_item() and listed by fault_names(), in this order.
constexpr FaultKind kFaultKinds[] = {
    {Fault::open, "open"},      // the open fails (EIO)
    {Fault::ioctl, "ioctl"},    // the ioctl fails (EIO)
    {Fault::status, "status"},  // the ioctl answers with kFailedStatus
    {Fault::drop, "drop"},      // a write is answered as stored but is lost
    {Fault::noack, "noack"},    // a write is stored but answered with kFailedStatus
};

}  // namespace

std::string fault_names()
{
    std::string names;
    const size_t count = sizeof(kFaultKinds) / sizeof(kFaultKinds[0]);
    for (size_t i = 0; i < count; ++i) {
        // The separator goes in front of a name: with five entries, i = 0 gets nothing, i = 1 to 3
        // a comma, and i = 4, the last, " or ".
        names += i == 0 ? "" : i + 1 == count ? " or " : ", ";
        names += kFaultKinds[i].name;
    }
    return names;
}

namespace {

// Parses one "N:KIND" item. Returns false, with `why` set, on anything else.
bool parse_item(const std::string &item, unsigned long &n, Fault &fault, std::string &why)
{
    const size_t colon = item.find(':');
    if (colon == std::string::npos) {
        why = "\"" + item + "\" is not N:KIND";
        return false;
    }
    const char *first = item.data();
    const char *last = first + colon;
    // from_chars skips no space and takes no sign, and it stops at the first character that is no
    // digit: for "2x:open" parsed.ptr stays on the x, short of the colon, and the item is refused.
    // A number too large for n is reported through parsed.ec.
    const auto parsed = std::from_chars(first, last, n);
    if (colon == 0 || parsed.ec != std::errc() || parsed.ptr != last || n == 0) {
        why = "\"" + item + "\": N must be a request number from 1";
        return false;
    }
    const std::string kind = item.substr(colon + 1);
    for (const FaultKind &k : kFaultKinds) {
        if (kind == k.name) {
            fault = k.fault;
            return true;
        }
    }
    why = "\"" + item + "\": KIND must be " + fault_names();
    return false;
}

std::string request_line(const Request &request, const char *what)
{
    return "request " + std::to_string(request.number) + ": " + what;
}

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

void store_status(rpmb_ctl_request_t *record, int32_t status)
{
    std::memcpy(reinterpret_cast<uint8_t *>(record) + offsetof(rpmb_ctl_request_t, status), &status, sizeof(status));
}

}  // namespace

bool FaultPlan::parse(const std::string &text, std::string &why)
{
    // Built aside and copied to faults_ only after the last item has parsed, so a failure part way
    // leaves faults_ as it was.
    std::map<unsigned long, Fault> plan;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // Empty text and a trailing comma both give an empty item, which parse_item() refuses
        // because it has no colon. For "2:open," the second round starts at 7, the length of the
        // text, where substr() still returns an empty string.
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        unsigned long n = 0;
        Fault fault = Fault::none;
        if (!parse_item(item, n, fault, why)) {
            return false;
        }
        if (!plan.emplace(n, fault).second) {
            why = "request " + std::to_string(n) + " is given twice";
            return false;
        }
        if (comma == std::string::npos) {
            faults_ = plan;
            return true;
        }
        start = comma + 1;
    }
}

Request FaultPlan::begin()
{
    // The atomic increment gives each caller its own number. The map is searched without a lock,
    // so parse() must not run while other threads call this.
    const unsigned long n = ++opened_;
    const auto planned = faults_.find(n);
    return {n, planned == faults_.end() ? Fault::none : planned->second};
}

Answer open(const Request &request)
{
    if (request.fault == Fault::open) {
        return {EIO, request_line(request, "injected open failure")};
    }
    return {0, ""};
}

Answer ioctl(const Request &request, unsigned long number, rpmb_ctl_request_t *record, const std::string &area,
             const std::string &node)
{
    if (number != RPMB_CTL_IOCTL) {
        char line[32];
        std::snprintf(line, sizeof(line), "0x%lx", number);
        return {ENOTTY, std::string("unknown request number ") + line + " on " + node};
    }
    if (record == nullptr) {
        return {EFAULT, ""};
    }
    if (request.fault == Fault::ioctl) {
        return {EIO, request_line(request, "injected ioctl failure")};
    }
    // Decided before the magic and code are looked at, so even a record that would be refused gets
    // this answer. The call itself succeeds; only the status in the record tells of the failure.
    if (request.fault == Fault::status) {
        store_status(record, kFailedStatus);
        return {0, request_line(request, ("injected failure status " + std::to_string(kFailedStatus)).c_str())};
    }

    rpmb_ctl_request_t header;
    // Copies just the part before the data, so header.data stays unset and must not be read.
    std::memcpy(&header, record, offsetof(rpmb_ctl_request_t, data));
    if (header.magic != RPMB_CTL_MAGIC) {
        return {EINVAL, "request refused: magic " + hex(header.magic) + ", expected " + hex(RPMB_CTL_MAGIC)};
    }
    auto *data = reinterpret_cast<uint8_t *>(record) + offsetof(rpmb_ctl_request_t, data);
    std::string line;
    if (header.code == RPMB_CTL_CODE_READ) {
        const area_store::Outcome outcome = area_store::load(area, data);
        if (!outcome.ok) {
            return {outcome.error, outcome.why};
        }
    } else if (header.code == RPMB_CTL_CODE_WRITE && request.fault == Fault::drop) {
        // Nothing reaches the store here, and the common end below still sets status 0, so the
        // caller cannot tell. On a read, drop and noack have no effect.
        line = request_line(request, "injected lost write (reported as stored)");
    } else if (header.code == RPMB_CTL_CODE_WRITE) {
        const area_store::Outcome outcome = area_store::store(area, data);
        if (!outcome.ok) {
            return {outcome.error, outcome.why};
        }
        // Checked after the store has succeeded: a real store failure is returned as such, and the
        // area already holds the new bytes when the caller sees the failed status.
        if (request.fault == Fault::noack) {
            store_status(record, kFailedStatus);
            return {0, request_line(request, ("area stored, injected failure status " + std::to_string(kFailedStatus)).c_str())};
        }
    } else {
        return {EINVAL, "request refused: unknown code " + hex(header.code)};
    }
    store_status(record, 0);
    return {0, line};
}

}  // namespace node_core
