// One view of a slot, judged the way a slot read judges it: the table, the JSON, restore's
// check and read's messages all come from it. The parser of an area image lives here too.
#ifndef DEVCFG_TOOL_SLOT_VIEW_H
#define DEVCFG_TOOL_SLOT_VIEW_H

#include "area_layout.h"
#include "cfgdevparam.h"
#include "result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace devcfg_tool {

using devcfg_base::Result;

// In the order a slot read examines a block: 64 zero bytes are "empty" (a read finds no
// header), then the checksum, the header and entry 0. Only "ok" is a block a read accepts.
enum class SlotState { ok, empty, checksum_mismatch, bad_header, no_entry_0 };

const char *state_name(SlotState state);  // "ok", "empty", "checksum mismatch", ...
bool state_from_name(std::string_view name, SlotState *state);
// Why a slot read refuses a block in `state`, in words ("the slot is empty", "checksum
// mismatch: the stored CRC-8 does not match the block", ...).
const char *state_explanation(SlotState state);

struct SlotView {
    SlotState state;
    int result;  // what read_dev_params returns for this block: 1 to 7, -2 or -1
    uint8_t name[DEVCFG_NAME_LEN];  // the name field up to its first zero byte, unescaped
    int name_length;
    int count;  // the count byte
    int values[DEVCFG_MAX_INTPARAMS];  // the entries the library's reader finds, from entry 0
    int value_count;
};

SlotView view_slot(const uint8_t *block);

struct AreaView {
    SlotView slots[DEVCFG_SLOT_COUNT];
};

// The slots of an area image of DEVCFG_IMAGE_SIZE bytes, slot k at 64 * k.
AreaView view_area(const uint8_t *image);

// The parser of an area image file: exactly DEVCFG_IMAGE_SIZE bytes, viewed as view_area
// views them; any other size fails. Never exits.
Result<AreaView> parse_area_image(const uint8_t *bytes, size_t size);

}  // namespace devcfg_tool

#endif
