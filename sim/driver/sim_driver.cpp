// The fault plan and the serving of one request record per ioctl.
#include "sim_driver.h"

#include "area_store.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace sim_driver {
namespace {

// The fault kinds, by the name a plan gives them.
struct FaultKind {
    Fault fault;
    const char *name;
};
// Both the lookup in parse_item() and the text of fault_names() come from this table, so they
// cannot disagree. Fault::none is left out, which keeps it from being planned by name.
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
    // Taken from the table itself, so that the " or " before the last name moves along when an
    // entry is added.
    const size_t count = sizeof(kFaultKinds) / sizeof(kFaultKinds[0]);
    for (size_t i = 0; i < count; ++i) {
        names += i == 0 ? "" : i + 1 == count ? " or " : ", ";
        names += kFaultKinds[i].name;
    }
    return names;
}

namespace {

// One planned fault: the request it fails, and how.
struct PlanItem {
    unsigned long number;
    Fault fault;
};

// Gives each refusal of a plan the same code, EINVAL, whichever check found it.
Error malformed(const std::string &why) { return Error{why, EINVAL}; }

// Parses one "N:KIND" item.
Result<PlanItem> parse_item(const std::string &item)
{
    const size_t colon = item.find(':');
    if (colon == std::string::npos) {
        return malformed("\"" + item + "\" is not N:KIND");
    }
    const char *first = item.data();
    const char *last = first + colon;
    unsigned long n = 0;
    const auto parsed = std::from_chars(first, last, n);
    // The whole text before the colon must be the number: "3a:drop" fails because parsing ends at
    // the a, ":drop" because there is nothing to parse, and "0:drop" because begin() hands out 1
    // first, so request 0 would never come.
    if (colon == 0 || parsed.ec != std::errc() || parsed.ptr != last || n == 0) {
        return malformed("\"" + item + "\": N must be a request number from 1");
    }
    const std::string kind = item.substr(colon + 1);
    for (const FaultKind &k : kFaultKinds) {
        if (kind == k.name) {
            return PlanItem{n, k.fault};
        }
    }
    return malformed("\"" + item + "\": KIND must be " + fault_names());
}

std::string request_line(const Request &request, const char *what)
{
    return "request " + std::to_string(request.number) + ": " + what;
}

std::string hex(uint32_t value)
{
    char text[16];
    // Eight digits at most for 32 bits, so "0x", the digits and the terminator take 11 of the 16
    // bytes.
    std::snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

void store_status(rpmb_ctl_request_t *record, int32_t status)
{
    // Written as bytes at the field's offset, which does not depend on how the caller aligned the
    // record.
    std::memcpy(reinterpret_cast<uint8_t *>(record) + offsetof(rpmb_ctl_request_t, status), &status, sizeof(status));
}

}  // namespace

Result<> FaultPlan::parse(const std::string &text)
{
    std::map<unsigned long, Fault> plan;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const Result<PlanItem> item =
            parse_item(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!item.ok()) {
            return item.error();
        }
        // emplace() does not overwrite an existing key, so "2:open,2:drop" is refused at its
        // second item instead of one fault silently winning.
        if (!plan.emplace(item->number, item->fault).second) {
            return malformed("request " + std::to_string(item->number) + " is given twice");
        }
        if (comma == std::string::npos) {
            // The only assignment to the plan, reached when no comma is left and every item was
            // accepted. The count in opened_ is not reset, so numbers go on from the opens already
            // counted.
            faults_ = plan;
            return {};
        }
        start = comma + 1;
    }
}

Request FaultPlan::begin()
{
    // The number is kept in n because opened_ may move on in another thread before the lookup. An
    // open without an entry gets Fault::none.
    const unsigned long n = ++opened_;
    const auto planned = faults_.find(n);
    return {n, planned == faults_.end() ? Fault::none : planned->second};
}

Result<std::string> open(const Request &request)
{
    if (request.fault == Fault::open) {
        return Error{request_line(request, "injected open failure"), EIO};
    }
    return std::string();
}

Result<std::string> ioctl(const Request &request, unsigned long number, rpmb_ctl_request_t *record,
                          const std::string &area, const std::string &node)
{
    if (number != RPMB_CTL_IOCTL) {
        char line[32];
        std::snprintf(line, sizeof(line), "0x%lx", number);
        return Error{std::string("unknown request number ") + line + " on " + node, ENOTTY};
    }
    // The message is empty, so the caller gets EFAULT with no line to print. This must come before
    // the status fault, which writes to the record.
    if (record == nullptr) {
        return Error{"", EFAULT};
    }
    // The fault belongs to the open, not to a single ioctl: with "3:ioctl", each ioctl served with
    // request 3 fails here, and its record is left untouched.
    if (request.fault == Fault::ioctl) {
        return Error{request_line(request, "injected ioctl failure"), EIO};
    }
    if (request.fault == Fault::status) {
        store_status(record, kFailedStatus);
        // Returned as a success value although the record holds a failure: the ioctl returns 0 and
        // the line only reports the injection.
        return request_line(request, ("injected failure status " + std::to_string(kFailedStatus)).c_str());
    }

    rpmb_ctl_request_t header;
    std::memcpy(&header, record, offsetof(rpmb_ctl_request_t, data));
    if (header.magic != RPMB_CTL_MAGIC) {
        return Error{"request refused: magic " + hex(header.magic) + ", expected " + hex(RPMB_CTL_MAGIC), EINVAL};
    }
    auto *data = reinterpret_cast<uint8_t *>(record) + offsetof(rpmb_ctl_request_t, data);
    std::string line;
    if (header.code == RPMB_CTL_CODE_READ) {
        // Reads straight into the caller's record. load() fills its output only once it has the
        // whole area, so a failed read changes neither data nor status.
        const Result<> loaded = area_store::load(area, data);
        if (!loaded.ok()) {
            return loaded.error();
        }
    } else if (header.code == RPMB_CTL_CODE_WRITE && request.fault == Fault::drop) {
        line = request_line(request, "injected lost write (reported as stored)");
    } else if (header.code == RPMB_CTL_CODE_WRITE) {
        const Result<> stored = area_store::store(area, data);
        if (!stored.ok()) {
            return stored.error();
        }
        // A store that failed has already returned its own error, so this status is given only
        // when the new bytes are in place.
        if (request.fault == Fault::noack) {
            store_status(record, kFailedStatus);
            return request_line(request, ("area stored, injected failure status " + std::to_string(kFailedStatus)).c_str());
        }
    } else {
        return Error{"request refused: unknown code " + hex(header.code), EINVAL};
    }
    // Reached by a read, a plain write and a dropped write. Only the dropped write has a line to
    // return; for the others it is empty.
    store_status(record, 0);
    return line;
}

}  // namespace sim_driver
