// read and write: the library's slot operations, with what their log lines tell when they
// fail, and a read-back after every write.
#include "commands.h"
#include "description.h"
#include "device.h"
#include "printers.h"
#include "slot_view.h"

#include "cfgdevparam.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace devcfg_tool {

namespace {

int slot_operand(const std::string &text, int *slot)
{
    const std::string problem = slot_problem(text, slot);
    return problem.empty() ? 0 : bad_input(problem);
}

const char *state_explanation(SlotState state)
{
    switch (state) {
    case SlotState::empty: return "the slot is empty";
    case SlotState::checksum_mismatch: return "checksum mismatch: the stored CRC-8 does not match the block";
    case SlotState::bad_header: return "bad header: the slot holds no block signature and format tag";
    case SlotState::no_entry_0: return "no entry 0: the block holds no values";
    case SlotState::ok: break;
    }
    return "ok";
}

// True when the slot holds 64 zero bytes, by a fetch of the area of the tool's own.
bool slot_is_empty(int slot)
{
    uint8_t area[DEVCFG_IMAGE_SIZE];
    std::string why;
    return fetch_area(area, &why) && view_slot(area + slot * DEVCFG_BLOCK_SIZE).state == SlotState::empty;
}

// Why the slot read that just returned `result` failed, from the lines it logged. `examined`
// tells whether the transfer succeeded, and then `state` what the slot holds.
std::string read_failure(int slot, int result, bool *examined, SlotState *state)
{
    const LogSeen seen = log_seen();
    *examined = !seen.transfer_failed;
    if (seen.transfer_failed) {
        return seen.transfer_failure;
    }
    if (result == DEVCFG_ERR_CHECKSUM) {
        *state = SlotState::checksum_mismatch;
    } else if (seen.header_error) {
        // The library reads 64 zero bytes as a bad header; one more fetch tells them apart.
        *state = slot_is_empty(slot) ? SlotState::empty : SlotState::bad_header;
    } else {
        *state = SlotState::no_entry_0;
    }
    return state_explanation(*state);
}

}  // namespace

int cmd_read(const Options &o)
{
    int slot = 0;
    if (const int rc = slot_operand(o.args[1], &slot)) {
        return rc;
    }
    devcfg_intparams params{};
    forget_log();
    const int n = read_dev_params(slot, &params);
    if (n > 0) {
        if (o.json) {
            print_read_json(slot, SlotState::ok, n, params.values, n);
        } else {
            std::printf("%s\n", joined_values(params.values, n, " ").c_str());
        }
        return 0;
    }
    bool examined = false;
    SlotState state = SlotState::ok;
    const std::string why = read_failure(slot, n, &examined, &state);
    if (o.json && examined) {
        print_read_json(slot, state, n, nullptr, 0);
    }
    return failed("reading slot " + std::to_string(slot) + " failed (result " + std::to_string(n) + "): " + why);
}

int cmd_write(const Options &o)
{
    int slot = 0;
    if (const int rc = slot_operand(o.args[1], &slot)) {
        return rc;
    }
    const std::string &name = o.args[2];
    std::string problem = name_problem(name);
    if (problem.empty()) {
        problem = value_count_problem(o.args.size() - 3);
    }
    if (problem.empty() && o.args.size() == 3) {
        problem = "write needs at least one VALUE (a block without values cannot be read; erase clears a slot)";
    }
    std::vector<int> values;
    for (size_t i = 3; problem.empty() && i < o.args.size(); ++i) {
        int32_t v = 0;
        if (!parse_int32(o.args[i], &v)) {
            problem = "value '" + o.args[i] + "' is not a signed 32-bit integer";
        }
        values.push_back(v);
    }
    if (!problem.empty()) {
        return bad_input(problem);
    }

    const std::string what = "writing slot " + std::to_string(slot);
    forget_log();
    const int result = write_dev_params(slot, name.c_str(), static_cast<int>(values.size()), values.data());
    if (result < 0) {
        const LogSeen seen = log_seen();
        static const char *const kSteps[] = {"fetching the area", "sending the area",
                                             "fetching the area again (the area was sent)"};
        const char *step = kSteps[std::min(seen.transfers_done, 2)];
        const std::string why = seen.transfer_failed ? seen.transfer_failure : "the library reported a failure";
        return failed(what + " failed (result " + std::to_string(result) + "): " + step + ": " + why);
    }

    // What a slot read now returns must be the values just written.
    devcfg_intparams params{};
    forget_log();
    const int n = read_dev_params(slot, &params);
    if (n < 0) {
        bool examined = false;
        SlotState state = SlotState::ok;
        const std::string why = read_failure(slot, n, &examined, &state);
        return failed(what + ": written, but reading it back failed (result " + std::to_string(n) + "): " + why);
    }
    if (static_cast<size_t>(n) != values.size() || !std::equal(values.begin(), values.end(), params.values)) {
        return failed(what + ": written, but it reads back as " + joined_values(params.values, n, " ") + " instead of " +
                      joined_values(values.data(), static_cast<int>(values.size()), " "));
    }
    return 0;
}

}  // namespace devcfg_tool
