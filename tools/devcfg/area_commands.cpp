// dump, restore, erase, decode and encode: whole area images, fetched and sent with the
// library's own transfer, judged with the slot view and built with the library's codec.
#include "commands.h"
#include "description.h"
#include "device.h"
#include "files.h"
#include "printers.h"
#include "slot_view.h"

#include "cfgdevparam.h"

#include <cstdio>
#include <cstring>

namespace devcfg_tool {

namespace {

// A description is text written by people or by decode --json (about 9 KiB at most).
constexpr size_t kDescriptionLimit = 64 * 1024;

std::string input_name(const std::string &path) { return path == "-" ? "standard input" : path; }

const uint8_t *slot_bytes(const uint8_t *area, int slot) { return area + slot * DEVCFG_BLOCK_SIZE; }

bool same_slot(const uint8_t *a, const uint8_t *b, int slot)
{
    return std::memcmp(slot_bytes(a, slot), slot_bytes(b, slot), DEVCFG_BLOCK_SIZE) == 0;
}

// Reads an area image file (at most 2048 bytes and one more) and views its slots.
int load_image(const std::string &path, uint8_t *image, AreaView *view)
{
    std::string bytes;
    std::string error;
    if (!read_input(path, DEVCFG_IMAGE_SIZE, "an area image is exactly 2048", &bytes, &error)) {
        return bad_input(error);
    }
    if (!parse_area_image(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), view, &error)) {
        return bad_input(input_name(path) + ": " + error);
    }
    std::memcpy(image, bytes.data(), DEVCFG_IMAGE_SIZE);
    return 0;
}

// Sends `image`, fetches the area again and checks that it is `image`.
int send_verified(const char *command, const uint8_t *image)
{
    std::string why;
    if (!send_area(image, &why)) {
        return failed(std::string(command) + ": sending the area failed: " + why);
    }
    uint8_t back[DEVCFG_IMAGE_SIZE];
    if (!fetch_area(back, &why)) {
        return failed(std::string(command) + ": the area was sent, but fetching it again to verify failed: " + why);
    }
    std::string differing;
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        if (!same_slot(back, image, slot)) {
            differing += (differing.empty() ? "" : ", ") + std::to_string(slot);
        }
    }
    if (!differing.empty()) {
        return failed(std::string(command) + ": the area was sent, but the device returns other bytes in slots " + differing);
    }
    return 0;
}

}  // namespace

int cmd_dump(const Options &o)
{
    uint8_t area[DEVCFG_IMAGE_SIZE];
    std::string why;
    if (!fetch_area(area, &why)) {
        return failed("dump: fetching the area failed: " + why + " (nothing written)");
    }
    if (!write_output(o.args[1], area, sizeof(area), &why)) {
        return failed("dump: " + why);
    }
    return 0;
}

int cmd_erase(const Options &o)
{
    int slot = 0;
    const std::string problem = slot_problem(o.args[1], &slot);
    if (!problem.empty()) {
        return bad_input(problem);
    }
    uint8_t area[DEVCFG_IMAGE_SIZE];
    std::string why;
    if (!fetch_area(area, &why)) {
        return failed("erase: fetching the area failed: " + why);
    }
    const SlotView before = view_slot(slot_bytes(area, slot));
    if (before.state == SlotState::empty) {
        std::printf("slot %d is empty already; nothing sent\n", slot);
        return 0;
    }
    std::memset(area + slot * DEVCFG_BLOCK_SIZE, 0, DEVCFG_BLOCK_SIZE);
    if (const int rc = send_verified("erase", area)) {
        return rc;
    }
    std::printf("slot %d erased (it held: %s)\n", slot, describe_slot(before).c_str());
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
    int refused = 0;
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        const SlotView &v = view.slots[slot];
        if (v.state != SlotState::ok && v.state != SlotState::empty) {
            std::fprintf(stderr, "devcfg: %s: slot %d holds no block a slot read accepts: %s\n", input_name(path).c_str(), slot,
                         describe_slot(v).c_str());
            ++refused;
        }
    }
    if (refused > 0 && !o.force) {
        return bad_input("restore refused: " + std::to_string(refused) +
                         " slot(s) neither empty nor a valid block (--force restores them as they are)");
    }

    uint8_t current[DEVCFG_IMAGE_SIZE];
    std::string why;
    if (!fetch_area(current, &why)) {
        return failed("restore: fetching the area failed: " + why);
    }
    int changes = 0;
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        if (!same_slot(current, image, slot)) {
            std::printf("slot %2d: %s -> %s\n", slot, describe_slot(view_slot(slot_bytes(current, slot))).c_str(),
                        describe_slot(view.slots[slot]).c_str());
            ++changes;
        }
    }
    if (changes == 0) {
        std::printf("the device holds this image already; nothing sent\n");
        return 0;
    }
    if (const int rc = send_verified("restore", image)) {
        return rc;
    }
    std::printf("restored: %d slot(s) changed, verified\n", changes);
    return 0;
}

int cmd_decode(const Options &o)
{
    uint8_t image[DEVCFG_IMAGE_SIZE];
    AreaView view;
    if (const int rc = load_image(o.args[1], image, &view)) {
        return rc;
    }
    if (o.json) {
        print_area_json(view);
    } else {
        print_area_table(view);
    }
    return 0;
}

int cmd_encode(const Options &o)
{
    const std::string &path = o.args[1];
    std::string text;
    std::string error;
    if (!read_input(path, kDescriptionLimit, "a description is at most 64 KiB", &text, &error)) {
        return bad_input(error);
    }
    AreaDescription description;
    if (!parse_description(text, &description, &error)) {
        return bad_input(input_name(path) + ": " + error);
    }
    uint8_t image[DEVCFG_IMAGE_SIZE];
    build_area(description, image);
    if (!write_output(o.has_output ? o.output : "-", image, sizeof(image), &error)) {
        return failed("encode: " + error);
    }
    return 0;
}

}  // namespace devcfg_tool
