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

using devcfg_base::Error;

namespace {

// Why the slot read that just returned `result` failed, from the lines it logged: the state
// of the slot (state_explanation() says it in words), or a failure, whose state is "unknown",
// when a transfer failed or the slot changed, so that the slot could not be judged. `before`
// is the slot as fetched just before the slot read, or null when that fetch failed.
Result<SlotState> judge_failed_read(int slot, int result, const uint8_t *before)
{
    const LogSeen seen = log_seen();
    if (seen.transfer_failed) {
        return Error{seen.transfer_failure};
    }
    SlotState state = SlotState::no_entry_0;
    if (result == DEVCFG_ERR_CHECKSUM) {
        state = SlotState::checksum_mismatch;
    } else if (seen.header_error) {
        // The library reads 64 zero bytes as a bad header; a fetch of the tool's own tells
        // them apart, when it succeeds.
        uint8_t area[DEVCFG_IMAGE_SIZE];
        if (Result<> fetched = read_whole_area(area); !fetched.ok()) {
            return Error{"the slot is empty or has a bad header; fetching the area again to tell which failed: " + fetched.error().message};
        }
        const SlotView now = view_slot(slot_block(area, slot));
        const bool changed = before != nullptr && std::memcmp(before, slot_block(area, slot), DEVCFG_BLOCK_SIZE) != 0;
        if (changed || (now.state != SlotState::empty && now.state != SlotState::bad_header)) {
            // Another writer that takes no lock changed the slot while it was read (an empty
            // slot into a bad header too): what the slot read saw is not known.
            return Error{"the slot read found the slot empty or with a bad header, but it changed before it could be told "
                         "which: fetched again, it holds " + describe_slot(now)};
        }
        state = now.state;
    }
    return state;
}

// What the slot of `area` holds against `block`, the block a write sent.
std::string slot_holds(const uint8_t *area, int slot, const uint8_t *block)
{
    if (std::memcmp(slot_block(area, slot), block, DEVCFG_BLOCK_SIZE) == 0) {
        return "the slot holds the new block all the same";
    }
    return "the slot does not hold the new block (it holds: " + describe_slot(view_slot(slot_block(area, slot))) + ")";
}

// read's fetch before its slot read when the snapshot failed, for the reason: 0, or the exit
// status after the line that says why the area could not be fetched.
int fetch_for_read(const Options &o, const SlotOperand &operand, uint8_t *area)
{
    const Result<> fetched = read_whole_area(area);
    if (fetched.ok()) {
        return 0;
    }
    if (o.json) {
        print_read_failure_json(operand.by_name ? -1 : operand.slot, "unknown", DEVCFG_ERR_GENERAL, nullptr, fetched.error().message);
    }
    return failed("reading " + (operand.by_name ? "name '" + shown(operand.name) + "'" : slot_words(operand)) +
                  " failed: fetching the area failed: " + fetched.error().message);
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
    Result<SlotOperand> parsed = parse_slot_operand(o.args[1]);
    if (!parsed.ok()) {
        return bad_input(parsed.error().message);
    }
    SlotOperand &operand = *parsed;
    AreaLock lock;
    if (Result<> taken = lock.take(LockKind::shared, o.wait_seconds); !taken.ok()) {
        if (o.json) {
            print_read_failure_json(operand.by_name ? -1 : operand.slot, "unknown", DEVCFG_ERR_GENERAL, nullptr, taken.error().message);
        }
        return failed("read: " + taken.error().message);
    }
    // The slot as it is just before the slot read, on the lock's descriptor (no request of its
    // own): should the read refuse the header, a fetch after it tells an empty slot from a bad
    // header only when the slot has not changed in between. By name, and for --json (a slot
    // read does not return the count byte), it is needed: it finds the slot that holds the
    // name, and the block as it stands.
    AreaView area;
    uint8_t bytes[DEVCFG_IMAGE_SIZE];
    const bool needed = operand.by_name || o.json;
    bool fetched = snapshot_area(lock.node(), bytes).ok();
    if (!fetched && needed) {
        if (const int rc = fetch_for_read(o, operand, bytes)) {
            return rc;
        }
        fetched = true;
    }
    if (fetched) {
        area = view_area(bytes);
    }
    if (operand.by_name) {
        const Result<int> found = find_named_slot(area, operand.name);
        if (!found.ok()) {
            if (o.json) {
                print_read_failure_json(-1, "unknown", DEVCFG_ERR_GENERAL, nullptr, found.error().message);
            }
            return failed("read: " + found.error().message);
        }
        operand.slot = *found;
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
    const Result<SlotState> judged = judge_failed_read(slot, n, fetched ? slot_block(bytes, slot) : nullptr);
    const std::string why = judged.ok() ? state_explanation(*judged) : judged.error().message;
    if (o.json) {
        // The name and count byte of the block fetched before, when it was judged the same.
        const SlotView &before = area.slots[slot];
        print_read_failure_json(slot, judged.ok() ? state_name(*judged) : "unknown", n,
                                fetched && judged.ok() && *judged == before.state ? &before : nullptr, why);
    }
    return failed(what + " failed (result " + std::to_string(n) + "): " + why);
}

int cmd_write(const Options &o)
{
    // SLOT NAME VALUE..., or name:NAME VALUE...: the values follow the name.
    const Result<SlotOperand> operand = parse_slot_operand(o.args[1]);
    if (!operand.ok()) {
        return bad_input(operand.error().message);
    }
    const size_t first_value = operand->by_name ? 2 : 3;
    const std::string &name = operand->by_name ? operand->name : o.args[2];
    if (Result<> fits = check_name(name); !fits.ok()) {
        return bad_input(fits.error().message);
    }
    if (Result<> fits = check_value_count(o.args.size() - first_value); !fits.ok()) {
        return bad_input(fits.error().message);
    }
    if (o.args.size() == first_value) {
        return bad_input("write needs at least one VALUE after the NAME (a block without values cannot be read; erase clears a "
                         "slot); a # that starts a comment, as at the start of a word in a shell, drops the words after it: quote it");
    }
    std::vector<int> values;
    for (size_t i = first_value; i < o.args.size(); ++i) {
        int32_t v = 0;
        if (!parse_int32(o.args[i], &v)) {
            return bad_input("value '" + shown(o.args[i]) + "' is not a signed 32-bit integer");
        }
        values.push_back(v);
    }
    SlotDescription written;
    written.given = true;
    written.name = name;
    written.count = static_cast<int>(values.size());
    written.values = values;
    uint8_t block[DEVCFG_BLOCK_SIZE];
    build_block(written, block);
    if (operand->by_name) {
        return write_by_name(o, name, block);
    }

    const int slot = operand->slot;
    AreaLock lock;
    if (const int rc = lock_area(lock, LockKind::exclusive, "write", o)) {
        return rc;
    }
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
            why += after_failed_send([&](const uint8_t *area) { return slot_holds(area, slot, block); });
        }
        return failed(what + " failed (result " + std::to_string(result) + "): " + step + ": " + why);
    }

    // The slot must now hold, byte for byte, the block just written (values alone would pass
    // a lost write over a block of other name or count).
    uint8_t area[DEVCFG_IMAGE_SIZE];
    if (Result<> fetched = read_whole_area(area); !fetched.ok()) {
        return failed(what + ": written, but fetching the area again to verify failed: " + fetched.error().message);
    }
    if (std::memcmp(slot_block(area, slot), block, DEVCFG_BLOCK_SIZE) != 0) {
        return failed(what + ": written, but " + slot_holds(area, slot, block));
    }
    return 0;
}

}  // namespace devcfg_tool
