/*
 * Decodes raw slot blocks into views that carry a state, the result a slot read would give, the
 * name and the values, and maps states to their words and back. An area is decoded by applying the
 * same slot view to each block in turn, and an image from outside passes a size check first. The
 * views copy what they show, so they stay valid after the bytes are gone.
 */
#include "slot_view.h"

#include <cstring>

namespace devcfg_tool {

namespace {

struct StateName {
    SlotState state;
    const char *name;
    const char *explanation;  // why a slot read refuses it
};

// state_from_name matches the second column exactly, so rewording a name also changes which texts
// it accepts. A state without a row here comes out as "?".
constexpr StateName kStateNames[] = {
    {SlotState::ok, "ok", "ok"},
    {SlotState::empty, "empty", "the slot is empty"},
    {SlotState::checksum_mismatch, "checksum mismatch", "checksum mismatch: the stored CRC-8 does not match the block"},
    {SlotState::bad_header, "bad header", "bad header: the slot holds no block signature and format tag"},
    {SlotState::no_entry_0, "no entry 0", "no entry 0: the block holds no values"},
};

}  // namespace

const char *state_name(SlotState state)
{
    for (const StateName &s : kStateNames) {
        if (s.state == state) {
            return s.name;
        }
    }
    return "?";
}

const char *state_explanation(SlotState state)
{
    for (const StateName &s : kStateNames) {
        if (s.state == state) {
            return s.explanation;
        }
    }
    return "?";
}

// On an unknown name `*state` is left untouched, so the caller must check the return value first.
bool state_from_name(std::string_view name, SlotState *state)
{
    for (const StateName &s : kStateNames) {
        if (name == s.name) {
            *state = s.state;
            return true;
        }
    }
    return false;
}

SlotView view_slot(const uint8_t *block)
{
    SlotView v{};
    bool all_zero = true;
    for (int i = 0; i < DEVCFG_BLOCK_SIZE; ++i) {
        all_zero = all_zero && block[i] == 0;
    }
    // This test comes first so that a zeroed block gets its own state; the zeroed view already
    // says no name and no values.
    if (all_zero) {
        v.state = SlotState::empty;
        v.result = DEVCFG_ERR_GENERAL;
        return v;
    }
    while (v.name_length < DEVCFG_NAME_LEN && block[DEVCFG_NAME_OFFSET + v.name_length] != 0) {
        v.name[v.name_length] = block[DEVCFG_NAME_OFFSET + v.name_length];
        ++v.name_length;
    }
    v.count = block[DEVCFG_COUNT_OFFSET];
    // The entries as the library's reader finds them, also in a block a read refuses (they
    // show what is there).
    int value = 0;
    // value_count is both the next index and the total: if entries 0 and 1 are found and 2 is not,
    // it ends at 2, and anything later is not looked for.
    while (v.value_count < DEVCFG_MAX_INTPARAMS && read_devcfg_intparam(block, v.value_count, &value) == 0) {
        v.values[v.value_count++] = value;
    }
    // The order decides the state: a block with both a wrong checksum and a bad header is a
    // checksum mismatch.
    if (calculate_crc8(block, DEVCFG_CRC_OFFSET) != block[DEVCFG_CRC_OFFSET]) {
        v.state = SlotState::checksum_mismatch;
        v.result = DEVCFG_ERR_CHECKSUM;
    } else if (analysis_param_header(block) != 0) {
        v.state = SlotState::bad_header;
        v.result = DEVCFG_ERR_GENERAL;
    } else if (v.value_count == 0) {
        v.state = SlotState::no_entry_0;
        v.result = DEVCFG_ERR_GENERAL;
    } else {
        v.state = SlotState::ok;
        v.result = v.value_count;
    }
    return v;
}

AreaView view_area(const uint8_t *image)
{
    AreaView view;
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        view.slots[slot] = view_slot(slot_block(image, slot));
    }
    return view;
}

Result<AreaView> parse_area_image(const uint8_t *bytes, size_t size)
{
    // view_area takes no size and reads every slot, so a short buffer must be turned away here.
    if (size != DEVCFG_IMAGE_SIZE) {
        return devcfg_base::Error{std::to_string(size) + " bytes, an area image is exactly 2048"};
    }
    return view_area(bytes);
}

}  // namespace devcfg_tool
