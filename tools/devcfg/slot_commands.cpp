// read and write: the library's slot operations, with what their log lines tell when they
// fail, and a read-back after every write.
#include "commands.h"
#include "description.h"
#include "device.h"
#include "messages.h"
#include "printers.h"
#include "slot_operand.h"
#include "slot_view.h"

#include "cfgdevparam.h"

#include <algorithm>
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

// Why the slot read that just returned `result` failed, from the lines it logged: the state
// of the slot, or "unknown" when a transfer failed and the slot could not be judged.
struct ReadFailure {
    const char *state;
    std::string why;
};

// `before` is the slot as fetched just before the slot read, or null when that fetch failed.
ReadFailure read_failure(int slot, int result, const uint8_t *before)
{
    const LogSeen seen = log_seen();
    if (seen.transfer_failed) {
        return {"unknown", seen.transfer_failure};
    }
    SlotState state = SlotState::no_entry_0;
    if (result == DEVCFG_ERR_CHECKSUM) {
        state = SlotState::checksum_mismatch;
    } else if (seen.header_error) {
        // The library reads 64 zero bytes as a bad header; a fetch of the tool's own tells
        // them apart, when it succeeds.
        uint8_t area[DEVCFG_IMAGE_SIZE];
        std::string why;
        if (!read_whole_area(area, &why)) {
            return {"unknown", "the slot is empty or has a bad header; fetching the area again to tell which failed: " + why};
        }
        const SlotView now = view_slot(slot_block(area, slot));
        const bool changed = before != nullptr && std::memcmp(before, slot_block(area, slot), DEVCFG_BLOCK_SIZE) != 0;
        if (changed || (now.state != SlotState::empty && now.state != SlotState::bad_header)) {
            // Another writer that takes no lock changed the slot while it was read (an empty
            // slot into a bad header too): what the slot read saw is not known.
            return {"unknown", "the slot read found the slot empty or with a bad header, but it changed before it could be told "
                               "which: fetched again, it holds " + describe_slot(now)};
        }
        state = now.state;
    }
    return {state_name(state), state_explanation(state)};
}

// After a send that failed: what the device holds in the slot, by one more fetch.
std::string after_failed_send(int slot, const SlotDescription &written)
{
    uint8_t area[DEVCFG_IMAGE_SIZE];
    std::string why;
    if (!read_whole_area(area, &why)) {
        return "; what the device holds is unknown: fetching the area again failed: " + why;
    }
    uint8_t block[DEVCFG_BLOCK_SIZE];
    build_block(written, block);
    if (std::memcmp(slot_block(area, slot), block, DEVCFG_BLOCK_SIZE) == 0) {
        return "; fetched again, the slot holds the new block all the same";
    }
    return "; fetched again, the slot does not hold the new block (it holds: " + describe_slot(view_slot(slot_block(area, slot))) + ")";
}

// read's fetch before its slot read when the snapshot failed, for the reason: 0, or the exit
// status after the line that says why the area could not be fetched.
int fetch_for_read(const Options &o, const SlotOperand &operand, uint8_t *area)
{
    std::string why;
    if (read_whole_area(area, &why)) {
        return 0;
    }
    if (o.json && !operand.by_name) {
        print_read_failure_json(operand.slot, "unknown", DEVCFG_ERR_GENERAL, nullptr, why);
    }
    return failed("reading " + (operand.by_name ? "name '" + shown(operand.name) + "'" : slot_words(operand)) +
                  " failed: fetching the area failed: " + why);
}

// The block a slot read returned, as far as it tells: ok, the name it logged and the values.
SlotView read_block(const std::string &name, const int *values, int n)
{
    SlotView v{};
    v.state = SlotState::ok;
    v.name_length = static_cast<int>(std::min(name.size(), sizeof(v.name)));
    std::memcpy(v.name, name.data(), static_cast<size_t>(v.name_length));
    v.value_count = n;
    std::copy(values, values + n, v.values);
    return v;
}

}  // namespace

int cmd_read(const Options &o)
{
    SlotOperand operand;
    if (const std::string problem = parse_slot_operand(o.args[1], &operand); !problem.empty()) {
        return bad_input(problem);
    }
    AreaLock lock;
    if (std::string why; !lock.take(LockKind::shared, o.wait_seconds, &why)) {
        if (o.json && !operand.by_name) {
            print_read_failure_json(operand.slot, "unknown", DEVCFG_ERR_GENERAL, nullptr, why);
        }
        return failed("read: " + why);
    }
    // The slot as it is just before the slot read, on the lock's descriptor (no request of its
    // own): should the read refuse the header, a fetch after it tells an empty slot from a bad
    // header only when the slot has not changed in between. By name, and for --json (a slot
    // read does not return the count byte), it is needed: it finds the slot that holds the
    // name, and the block as it stands.
    AreaView area;
    uint8_t bytes[DEVCFG_IMAGE_SIZE];
    const bool needed = operand.by_name || o.json;
    bool fetched = snapshot_area(lock.node(), bytes);
    if (!fetched && needed) {
        if (const int rc = fetch_for_read(o, operand, bytes)) {
            return rc;
        }
        fetched = true;
    }
    if (fetched) {
        std::string why;
        parse_area_image(bytes, sizeof(bytes), &area, &why);
    }
    if (operand.by_name) {
        if (const std::string problem = find_named_slot(area, &operand); !problem.empty()) {
            return failed("read: " + problem);
        }
    }
    const int slot = operand.slot;
    const std::string what = "reading " + slot_words(operand);
    devcfg_intparams params{};
    forget_log();
    const int n = read_dev_params(slot, &params);
    if (n > 0) {
        const SlotView found = read_block(log_seen().name, params.values, n);
        // The slot read must have found the block fetched before it: else another writer
        // changed the slot in between, and neither tells what the slot holds.
        if (needed && describe_slot(area.slots[slot]) != describe_slot(found)) {
            const std::string why = "the slot changed between the fetch of the area and the slot read: fetched, it held " +
                                    describe_slot(area.slots[slot]) + "; the slot read found " + describe_slot(found);
            if (o.json) {
                print_read_failure_json(slot, "unknown", n, nullptr, why);
            }
            return failed(what + " failed: " + why);
        }
        if (o.json) {
            print_read_json(slot, area.slots[slot]);
        } else if (o.long_form) {
            print_named_values(log_seen().name, params.values, n);
        } else {
            print_values(params.values, n);
        }
        return 0;
    }
    const ReadFailure failure = read_failure(slot, n, fetched ? slot_block(bytes, slot) : nullptr);
    if (o.json) {
        // The name and count byte of the block fetched before, when it was judged the same.
        const SlotView &before = area.slots[slot];
        print_read_failure_json(slot, failure.state, n, fetched && failure.state == std::string(state_name(before.state)) ? &before : nullptr,
                                failure.why);
    }
    return failed(what + " failed (result " + std::to_string(n) + "): " + failure.why);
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
            problem = "value '" + shown(o.args[i]) + "' is not a signed 32-bit integer";
        }
        values.push_back(v);
    }
    if (!problem.empty()) {
        return bad_input(problem);
    }

    AreaLock lock;
    if (const int rc = lock_area(lock, LockKind::exclusive, "write", o)) {
        return rc;
    }
    SlotDescription written;
    written.given = true;
    written.name = name;
    written.count = static_cast<int>(values.size());
    written.values = values;
    const std::string what = "writing slot " + std::to_string(slot);
    forget_log();
    const int result = write_dev_params(slot, name.c_str(), static_cast<int>(values.size()), values.data());
    if (result < 0) {
        const LogSeen seen = log_seen();
        static const char *const kSteps[] = {"fetching the area", "sending the area",
                                             "fetching the area again (the area was sent)"};
        const char *step = kSteps[std::min(seen.transfers_done, 2)];
        std::string why = seen.transfer_failed ? seen.transfer_failure : "the library reported a failure";
        if (seen.transfers_done == 1) {
            why += after_failed_send(slot, written);
        }
        return failed(what + " failed (result " + std::to_string(result) + "): " + step + ": " + why);
    }

    // The slot must now hold, byte for byte, the block just written (values alone would pass
    // a lost write over a block of other name or count).
    uint8_t area[DEVCFG_IMAGE_SIZE];
    std::string why;
    if (!read_whole_area(area, &why)) {
        return failed(what + ": written, but fetching the area again to verify failed: " + why);
    }
    uint8_t block[DEVCFG_BLOCK_SIZE];
    build_block(written, block);
    if (std::memcmp(slot_block(area, slot), block, DEVCFG_BLOCK_SIZE) != 0) {
        return failed(what + ": written, but the slot does not hold the new block (it holds: " +
                      describe_slot(view_slot(slot_block(area, slot))) + ")");
    }
    return 0;
}

}  // namespace devcfg_tool
