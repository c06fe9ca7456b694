/*
 * Formats slot views as table rows, JSON and one-line results, printing some and returning others
 * as strings. A name reaches its output through name_bytes and is then escaped for the form at
 * hand: hex codes in tables and messages, JSON escapes in objects. slot_json builds the object
 * shared by the area, read and export output, so a change to it shows in all three, while
 * print_read_failure_json assembles its own object and has to be kept in step by hand.
 */
#include "printers.h"
#include "json_text.h"
#include "printable.h"

#include <cstdio>
#include <string_view>

namespace devcfg_tool {

namespace {

// The length comes from name_length and not from a terminator, so zero bytes stay part of the
// name. The view copies nothing and must not outlive the bytes it points to.
std::string_view name_bytes(const SlotView &v)
{
    return std::string_view(reinterpret_cast<const char *>(v.name), static_cast<size_t>(v.name_length));
}

// Printable ASCII as it is, '"' and '\' with a backslash before them, every other byte as
// \xHH (JSON has its own: json_string).
std::string quoted_table_name(const SlotView &v)
{
    return "\"" + printable_text::escaped(name_bytes(v), {"\"\\", {}, printable_text::ByteCode::hex, printable_text::kWhole}) + "\"";
}

// One slot's object of decode --json (and read --json).
JsonObject slot_json(int slot, const SlotView &v)
{
    return JsonObject()
        .add("slot", slot)
        .add("state", state_name(v.state))
        .add("result", v.result)
        .add("name", name_bytes(v))
        .add("count", v.count)
        .add("values", v.values, v.value_count);
}

}  // namespace

// The separator goes before each value but the first. A count of 0 gives an empty string and never
// reads values.
std::string joined_values(const int *values, int count, const char *separator)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += (i == 0 ? "" : separator) + std::to_string(values[i]);
    }
    return out;
}

std::string describe_slot(const SlotView &v)
{
    // An empty slot returns before its name and values are looked at.
    if (v.state == SlotState::empty) {
        return state_name(v.state);
    }
    std::string out = std::string(state_name(v.state)) + " " + quoted_table_name(v);
    if (v.value_count > 0) {
        out += " " + joined_values(v.values, v.value_count, " ");
    }
    return out;
}

void print_area_table(const AreaView &area, bool with_empty)
{
    // These widths must match those of the row format below. They pad but do not cut: a name with
    // five bytes shown as \xHH takes 22 characters with its quotes, more than the 18 of its
    // column, and pushes the rest of its row to the right.
    std::printf("%-4s  %-17s  %-18s  %5s  %s\n", "SLOT", "STATE", "NAME", "COUNT", "VALUES");
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        const SlotView &v = area.slots[slot];
        if (v.state == SlotState::empty && !with_empty) {
            continue;
        }
        if (v.state == SlotState::empty) {
            std::printf("%4d  %s\n", slot, state_name(v.state));
            continue;
        }
        std::printf("%4d  %-17s  %-18s  %5d", slot, state_name(v.state), quoted_table_name(v).c_str(), v.count);
        // The two spaces before the values are printed only when there are some, so a row without
        // values ends at its count.
        if (v.value_count > 0) {
            std::printf("  %s", joined_values(v.values, v.value_count, " ").c_str());
        }
        std::printf("\n");
    }
}

std::string area_json(const AreaView &area, bool with_empty)
{
    std::string slots;
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        if (with_empty || area.slots[slot].state != SlotState::empty) {
            // The separator depends on whether anything has been written, not on the slot number,
            // because leading slots may be skipped: if only slots 3 and 7 are written, 3 gets the
            // bare indent and 7 the comma.
            slots += (slots.empty() ? "  " : ",\n  ") + slot_json(slot, area.slots[slot]).text();
        }
    }
    // With no slots written the array holds just a line break, which is still valid JSON.
    return "{\"slots\": [\n" + slots + (slots.empty() ? "" : "\n") + "]}\n";
}

void print_area_json(const AreaView &area, bool with_empty) { std::fputs(area_json(area, with_empty).c_str(), stdout); }

// The object's text has no line end of its own, unlike that of area_json, so the newline is added
// here.
void print_read_json(int slot, const SlotView &v) { std::printf("%s\n", slot_json(slot, v).text().c_str()); }

std::string export_line(const std::string &key, const SlotView &v) { return key + "=" + joined_values(v.values, v.value_count, " ") + "\n"; }

// keys and slots run in parallel: slots needs at least as many entries as keys, each a valid index
// into area.slots. Members follow the order of keys, and a key given twice is written twice.
std::string export_json(const std::vector<std::string> &keys, const std::vector<int> &slots, const AreaView &area)
{
    std::string members;
    for (size_t i = 0; i < keys.size(); ++i) {
        members += (members.empty() ? "  " : ",\n  ") + json_string(keys[i]) + ": " + slot_json(slots[i], area.slots[slots[i]]).text();
    }
    return "{" + (members.empty() ? std::string() : "\n" + members + "\n") + "}\n";
}

}  // namespace devcfg_tool

namespace devcfg_tool {

// Writes the same members in the same order as slot_json, then the reason, so a reader finds the
// same keys after a failure. What is not known becomes null instead of being left out.
void print_read_failure_json(int slot, const char *state, int result, const SlotView *seen, const std::string &reason)
{
    JsonObject object;
    if (slot < 0) {
        object.add_null("slot");
    } else {
        object.add("slot", slot);
    }
    object.add("state", state).add("result", result);
    if (seen != nullptr) {
        object.add("name", name_bytes(*seen)).add("count", seen->count);
    } else {
        object.add_null("name").add_null("count");
    }
    std::printf("%s\n", object.add("values", nullptr, 0).add("reason", reason).text().c_str());
}

// The results of the device commands, on standard output.

void print_values(const int *values, int count) { std::printf("%s\n", joined_values(values, count, " ").c_str()); }

std::string name_field(std::string_view name) { return printable_text::printable(name, "=\\"); }

void print_named_values(std::string_view name, const int *values, int count)
{
    std::printf("%s=%s\n", name_field(name).c_str(), joined_values(values, count, " ").c_str());
}

void print_named_slot(const SlotView &v) { print_named_values(name_bytes(v), v.values, v.value_count); }

// Both blocks must be readable up to and including the byte at DEVCFG_CRC_OFFSET. The raw bytes
// are compared only when the two descriptions come out the same.
void print_slot_change(int slot, const uint8_t *before, const uint8_t *after)
{
    const std::string was = describe_slot(view_slot(before));
    const std::string now = describe_slot(view_slot(after));
    // Blocks alike in state, name and values may differ in the count byte or in bytes the
    // reader does not show (after the entries); the line says which, never "x -> x" alone.
    std::string differs;
    if (was == now) {
        if (before[DEVCFG_COUNT_OFFSET] != after[DEVCFG_COUNT_OFFSET]) {
            differs = " (the count byte " + std::to_string(before[DEVCFG_COUNT_OFFSET]) + " -> " + std::to_string(after[DEVCFG_COUNT_OFFSET]) + ")";
        }
        int first = -1;
        int last = -1;
        // Finds the first and last differing bytes before the CRC. The count byte is left out
        // because it has its own note, and both notes can appear on one line. The range covers
        // everything from first to last, so bytes inside it may be equal.
        for (int i = 0; i < DEVCFG_CRC_OFFSET; ++i) {
            if (i != DEVCFG_COUNT_OFFSET && before[i] != after[i]) {
                first = first < 0 ? i : first;
                last = i;
            }
        }
        if (first >= 0) {
            differs += last > first ? " (bytes " + std::to_string(first) + " to " + std::to_string(last) + " of the block differ)"
                                    : " (byte " + std::to_string(first) + " of the block differs)";
        } else if (differs.empty()) {
            // Nothing but the CRC byte, which follows from the others when they differ.
            differs = " (the CRC byte " + std::to_string(before[DEVCFG_CRC_OFFSET]) + " -> " + std::to_string(after[DEVCFG_CRC_OFFSET]) + ")";
        }
    }
    std::printf("slot %2d: %s -> %s%s\n", slot, was.c_str(), now.c_str(), differs.c_str());
}

// The view has to come from the block as it was before the erase, since an empty slot is described
// by its state alone.
void print_erased(int slot, const SlotView &before)
{
    std::printf("slot %d erased (it held: %s)\n", slot, describe_slot(before).c_str());
}

void print_already_empty(int slot) { std::printf("slot %d is empty already; nothing sent\n", slot); }

void print_nothing_to_send(const char *what) { std::printf("the device holds %s already; nothing sent\n", what); }

void print_sent(const char *done, const std::string &slots) { std::printf("%s: slot(s) %s changed and verified\n", done, slots.c_str()); }

void print_dry_run(int changes) { std::printf("dry run: %d slot(s) would change; nothing sent\n", changes); }

}  // namespace devcfg_tool
