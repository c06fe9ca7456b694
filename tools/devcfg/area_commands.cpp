// dump, restore, erase, apply, decode and encode: whole area images, fetched and sent with the
// library's own transfer, judged with the slot view and built with the library's codec.
#include "commands.h"
#include "description.h"
#include "device.h"
#include "export_conf.h"
#include "files.h"
#include "messages.h"
#include "printers.h"
#include "slot_operand.h"
#include "slot_view.h"

#include "cfgdevparam.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace devcfg_tool {

namespace {

// A description is text written by people or by decode --json (about 9 KiB at most).
constexpr size_t kDescriptionLimit = 64 * 1024;

std::string input_name(const std::string &path) { return path == "-" ? "standard input" : shown(path); }

bool same_slot(const uint8_t *a, const uint8_t *b, int slot)
{
    return std::memcmp(slot_block(a, slot), slot_block(b, slot), DEVCFG_BLOCK_SIZE) == 0;
}

// The slots in which two areas differ, as "3, 31", or an empty text.
std::string differing_slots(const uint8_t *a, const uint8_t *b)
{
    std::string slots;
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        if (!same_slot(a, b, slot)) {
            slots += (slots.empty() ? "" : ", ") + std::to_string(slot);
        }
    }
    return slots;
}

// Reads an area image file (at most 2048 bytes and one more) and views its slots.
int load_image(const std::string &path, uint8_t *image, AreaView *view)
{
    const Result<std::string> bytes = read_input(path, DEVCFG_IMAGE_SIZE, "an area image is exactly 2048");
    if (!bytes.ok()) {
        return bad_input(bytes.error().message);
    }
    Result<AreaView> parsed = parse_area_image(reinterpret_cast<const uint8_t *>(bytes->data()), bytes->size());
    if (!parsed.ok()) {
        return bad_input(input_name(path) + ": " + parsed.error().message);
    }
    *view = *parsed;
    std::memcpy(image, bytes->data(), DEVCFG_IMAGE_SIZE);
    return 0;
}

int load_description(const std::string &path, AreaDescription *description)
{
    const Result<std::string> text = read_input(path, kDescriptionLimit, "a description is at most 64 KiB");
    if (!text.ok()) {
        return bad_input(text.error().message);
    }
    Result<AreaDescription> parsed = parse_description(*text);
    if (!parsed.ok()) {
        return bad_input(input_name(path) + ": " + parsed.error().message);
    }
    *description = std::move(*parsed);
    return 0;
}

// Says which of `slots` (true for a slot to check) hold neither an empty slot nor a block a
// slot read accepts, one line each, and returns how many.
int unreadable_slots(const std::string &source, const char *holds, const SlotView *views, const bool *slots)
{
    int count = 0;
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        const SlotView &v = views[slot];
        if (slots[slot] && v.state != SlotState::ok && v.state != SlotState::empty) {
            say(source + ": slot " + std::to_string(slot) + " " + holds + " no block a slot read accepts: " + describe_slot(v));
            ++count;
        }
    }
    return count;
}

// Prints each slot in which `image` differs from `current`; returns how many.
int print_changes(const uint8_t *current, const uint8_t *image)
{
    int changes = 0;
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        if (!same_slot(current, image, slot)) {
            print_slot_change(slot, slot_block(current, slot), slot_block(image, slot));
            ++changes;
        }
    }
    return changes;
}

// What a fetch after a send finds: the old area, the new one, or neither.
std::string device_holds(const uint8_t *now, const uint8_t *old, const uint8_t *image)
{
    if (differing_slots(now, old).empty()) {
        return "the device holds the old area";
    }
    if (differing_slots(now, image).empty()) {
        return "the device holds the new area all the same";
    }
    return "the device holds neither the old area nor the new one (other than the old in slots " + differing_slots(now, old) +
           ", other than the new in slots " + differing_slots(now, image) + ")";
}

// Sends `image` over `old` (the area as fetched), fetches the area again and checks that the
// slots in which they differ hold what was sent. The other slots are sent as they were
// fetched: a write of another process that lands between the fetch and the send is undone
// (the library takes no lock), and one that lands after the send is no failure of this one.
int send_verified(const char *command, const uint8_t *old, const uint8_t *image)
{
    if (Result<> sent = write_whole_area(image); !sent.ok()) {
        return failed(std::string(command) + ": sending the area failed: " + sent.error().message +
                      after_failed_send([&](const uint8_t *now) { return device_holds(now, old, image); }));
    }
    uint8_t back[DEVCFG_IMAGE_SIZE];
    if (Result<> fetched = read_whole_area(back); !fetched.ok()) {
        return failed(std::string(command) + ": the area was sent, but fetching it again to verify failed: " + fetched.error().message);
    }
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        if (!same_slot(old, image, slot) && !same_slot(back, image, slot)) {
            return failed(std::string(command) + ": the area was sent, but fetched again, " + device_holds(back, old, image));
        }
    }
    return 0;
}

// How restore and apply tell what they do.
struct Sending {
    const char *command;    // "restore"
    const char *what;       // what the device may hold already: "this image"
    const char *done;       // "restored"
};

// restore and apply: prints each slot in which `image` differs from `current` (the area as
// fetched), then, unless nothing changes or it is a dry run, sends `image` and verifies it.
int send_changes(const Sending &sending, const uint8_t *current, const uint8_t *image, bool dry_run)
{
    const int changes = print_changes(current, image);
    if (changes == 0) {
        print_nothing_to_send(sending.what);
        return 0;
    }
    if (dry_run) {
        print_dry_run(changes);
        return 0;
    }
    if (const int rc = send_verified(sending.command, current, image)) {
        return rc;
    }
    print_sent(sending.done, differing_slots(current, image));
    return 0;
}

// Takes `lock` for `command`, then fetches the area into `area` under it: 0, or kExitFailed
// after the line that says which of the two failed and why (`after` ends the fetch's line).
int lock_and_fetch(AreaLock &lock, LockKind kind, const char *command, const Options &o, uint8_t *area,
                   const char *after = "")
{
    if (const int rc = lock_area(lock, kind, command, o)) {
        return rc;
    }
    if (Result<> fetched = read_whole_area(area); !fetched.ok()) {
        return failed(std::string(command) + ": fetching the area failed: " + fetched.error().message + after);
    }
    return 0;
}

}  // namespace

int cmd_dump(const Options &o)
{
    const std::string &path = o.args[1];
    if (Result<> fit = check_output(path); !fit.ok()) {
        return bad_input("dump: " + fit.error().message + " (nothing fetched)");
    }
    uint8_t area[DEVCFG_IMAGE_SIZE];
    {
        // The image is in memory once fetched: the lock is let go before the file is written,
        // so that a slow sync of the file keeps no writer waiting.
        AreaLock lock;
        if (const int rc = lock_and_fetch(lock, LockKind::shared, "dump", o, area, " (nothing written)")) {
            return rc;
        }
    }
    if (Result<> written = write_output(path, area, sizeof(area), kAreaFileWithheld); !written.ok()) {
        return failed("dump: " + written.error().message);
    }
    return 0;
}

int cmd_export(const Options &o)
{
    const std::string &path = o.args[1];
    // Text: standard output may be a terminal; -o - is standard output too.
    const std::string output = o.has_output ? o.output : "-";
    const Result<std::string> text = read_input_head(path, kExportConfLimit);
    if (!text.ok()) {
        return bad_input("export: " + text.error().message + " (nothing fetched)");
    }
    const Result<ExportConf> conf = parse_export_conf(*text);
    if (!conf.ok()) {
        return bad_input("export: " + input_name(path) + ": " + conf.error().message + " (nothing fetched)");
    }
    if (Result<> fit = check_output(output, "the export", false); !fit.ok()) {
        return bad_input("export: " + fit.error().message + " (nothing fetched)");
    }
    uint8_t area[DEVCFG_IMAGE_SIZE];
    {
        // The area is in memory once fetched: the lock is let go before the output is written,
        // so that a slow reader of standard output or a slow sync keeps no writer waiting.
        AreaLock lock;
        if (const int rc = lock_and_fetch(lock, LockKind::shared, "export", o, area, " (nothing exported)")) {
            return rc;
        }
    }
    // Everything below comes from this one fetch.
    const AreaView view = view_area(area);
    std::vector<std::string> keys;
    std::vector<int> slots;
    for (const ExportEntry &entry : conf->entries) {
        const Result<int> found = entry.slot.by_name ? find_named_slot(view, entry.slot.name) : Result<int>(entry.slot.slot);
        if (!found.ok()) {
            say("export: " + entry.key + " not exported: " + found.error().message);
            continue;
        }
        const SlotView &v = view.slots[*found];
        SlotOperand where = entry.slot;
        where.slot = *found;
        if (v.state != SlotState::ok) {
            say("export: " + entry.key + " not exported: " + slot_words(where) + ": " + state_explanation(v.state));
            continue;
        }
        keys.push_back(entry.key);
        slots.push_back(*found);
    }
    std::string out;
    if (o.json) {
        out = export_json(keys, slots, view);
    } else {
        for (size_t i = 0; i < keys.size(); ++i) {
            out += export_line(keys[i], view.slots[slots[i]]);
        }
    }
    // Its readers need not be the node's, but no one else may change what it says.
    if (Result<> written = write_output(output, out.data(), out.size(), S_IWGRP | S_IWOTH); !written.ok()) {
        return failed("export: " + written.error().message);
    }
    const size_t missing = conf->entries.size() - keys.size();
    if (missing > 0) {
        say("export: incomplete: " + std::to_string(missing) + " of the " + std::to_string(conf->entries.size()) +
            " slots listed not exported, the others exported (exit status 3)");
        return kExitIncomplete;
    }
    return 0;
}

int cmd_erase(const Options &o)
{
    const Result<SlotOperand> operand = parse_slot_operand(o.args[1]);
    if (!operand.ok()) {
        return bad_input(operand.error().message);
    }
    AreaLock lock;
    uint8_t area[DEVCFG_IMAGE_SIZE];
    if (const int rc = lock_and_fetch(lock, LockKind::exclusive, "erase", o, area)) {
        return rc;
    }
    // A name is found in the area this erase sends back: nothing comes between.
    const Result<int> found = operand->by_name ? find_named_slot(view_area(area), operand->name) : Result<int>(operand->slot);
    if (!found.ok()) {
        return failed("erase: " + found.error().message + " (nothing sent)");
    }
    const int slot = *found;
    const SlotView before = view_slot(slot_block(area, slot));
    if (before.state == SlotState::empty) {
        print_already_empty(slot);
        return 0;
    }
    uint8_t image[DEVCFG_IMAGE_SIZE];
    std::memcpy(image, area, sizeof(image));
    std::memset(slot_block(image, slot), 0, DEVCFG_BLOCK_SIZE);
    if (const int rc = send_verified("erase", area, image)) {
        return rc;
    }
    print_erased(slot, before);
    return 0;
}

int write_by_name(const Options &o, const std::string &name, const uint8_t *block)
{
    AreaLock lock;
    uint8_t area[DEVCFG_IMAGE_SIZE];
    if (const int rc = lock_and_fetch(lock, LockKind::exclusive, "write", o, area)) {
        return rc;
    }
    // As for erase, the name is found in the area this write sends back. A name that no slot
    // holds takes none: a slot is read by its number, so only the caller can say which one.
    const AreaView view = view_area(area);
    const Result<int> found = find_named_slot(view, name);
    if (!found.ok()) {
        const bool held = !slots_holding(view, name).empty();
        return failed("write: " + found.error().message + " (nothing sent" + (held ? "" : "; write SLOT NAME VALUE... gives a name its slot") + ")");
    }
    uint8_t image[DEVCFG_IMAGE_SIZE];
    std::memcpy(image, area, sizeof(image));
    std::memcpy(slot_block(image, *found), block, DEVCFG_BLOCK_SIZE);
    return send_verified("write", area, image);
}

int cmd_list(const Options &o)
{
    AreaLock lock;
    uint8_t area[DEVCFG_IMAGE_SIZE];
    if (const int rc = lock_and_fetch(lock, LockKind::shared, "list", o, area)) {
        return rc;
    }
    const AreaView view = view_area(area);
    if (o.long_form) {
        // As read -l prints them: a slot that a slot read refuses has no values to print, and
        // is said to be left out.
        bool every_slot[DEVCFG_SLOT_COUNT];
        std::fill(every_slot, every_slot + DEVCFG_SLOT_COUNT, true);
        for (const SlotView &v : view.slots) {
            if (v.state == SlotState::ok) {
                print_named_slot(v);
            }
        }
        const int left_out = unreadable_slots("list", "holds", view.slots, every_slot);
        return left_out == 0 ? 0 : failed("list: " + std::to_string(left_out) + " slot(s) left out: a slot read refuses them");
    } else if (o.json) {
        print_area_json(view, !o.no_empty);
    } else {
        print_area_table(view, !o.no_empty);
    }
    return 0;
}

int cmd_restore(const Options &o)
{
    const std::string &path = o.args[1];
    uint8_t image[DEVCFG_IMAGE_SIZE];
    AreaView view;
    if (const int rc = load_image(path, image, &view)) {
        return rc;
    }
    bool every_slot[DEVCFG_SLOT_COUNT];
    std::fill(every_slot, every_slot + DEVCFG_SLOT_COUNT, true);
    const int refused = unreadable_slots(input_name(path), "holds", view.slots, every_slot);
    if (refused > 0 && !o.force) {
        return bad_input("restore refused: " + std::to_string(refused) +
                         " slot(s) neither empty nor a valid block (--force restores them as they are)");
    }

    AreaLock lock;
    uint8_t current[DEVCFG_IMAGE_SIZE];
    if (const int rc = lock_and_fetch(lock, LockKind::exclusive, "restore", o, current)) {
        return rc;
    }
    return send_changes({"restore", "this image", "restored"}, current, image, false);
}

int cmd_apply(const Options &o)
{
    const std::string &path = o.args[1];
    AreaDescription description;
    if (const int rc = load_description(path, &description)) {
        return rc;
    }
    // The blocks of the slots it names, which must be blocks a slot read accepts (or empty).
    uint8_t blocks[DEVCFG_IMAGE_SIZE];
    build_area(description, blocks);
    AreaView built;
    bool named[DEVCFG_SLOT_COUNT];
    int named_count = 0;
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        built.slots[slot] = view_slot(slot_block(blocks, slot));
        named[slot] = description.slots[slot].given;
        named_count += named[slot] ? 1 : 0;
    }
    const int refused = unreadable_slots(input_name(path), "would hold", built.slots, named);
    if (refused > 0) {
        return bad_input("apply refused: " + std::to_string(refused) + " slot(s) neither empty nor a valid block (nothing sent)");
    }
    if (named_count == 0) {
        return bad_input(input_name(path) + ": the description names no slot (nothing to apply)");
    }

    // A dry run only fetches.
    AreaLock lock;
    uint8_t current[DEVCFG_IMAGE_SIZE];
    if (const int rc = lock_and_fetch(lock, o.dry_run ? LockKind::shared : LockKind::exclusive, "apply", o, current)) {
        return rc;
    }
    uint8_t image[DEVCFG_IMAGE_SIZE];
    std::memcpy(image, current, sizeof(image));
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        if (named[slot]) {
            std::memcpy(slot_block(image, slot), slot_block(blocks, slot), DEVCFG_BLOCK_SIZE);
        }
    }
    return send_changes({"apply", "these slots", "applied"}, current, image, o.dry_run);
}

int cmd_decode(const Options &o)
{
    uint8_t image[DEVCFG_IMAGE_SIZE];
    AreaView view;
    if (const int rc = load_image(o.args[1], image, &view)) {
        return rc;
    }
    if (o.json) {
        print_area_json(view, !o.no_empty);
    } else {
        print_area_table(view, !o.no_empty);
    }
    return 0;
}

int cmd_encode(const Options &o)
{
    const std::string output = o.has_output ? o.output : "-";
    if (Result<> fit = check_output(output); !fit.ok()) {
        return bad_input("encode: " + fit.error().message);
    }
    AreaDescription description;
    if (const int rc = load_description(o.args[1], &description)) {
        return rc;
    }
    uint8_t image[DEVCFG_IMAGE_SIZE];
    build_area(description, image);
    if (Result<> written = write_output(output, image, sizeof(image), kAreaFileWithheld); !written.ok()) {
        return failed("encode: " + written.error().message);
    }
    return 0;
}

}  // namespace devcfg_tool
