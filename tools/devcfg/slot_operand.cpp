/*
 * Turns the text of a slot operand into a number or a name, and resolves a name against an area
 * already decoded into slot views. Parsing never looks at the area, so a parsed name leaves `slot`
 * at -1; the caller has to run find_named_slot and store its result before slot_words can give a
 * real number.
 */
#include "slot_operand.h"

#include "description.h"
#include "messages.h"

namespace devcfg_tool {

using devcfg_base::Error;

namespace {

std::string quoted_name(std::string_view name) { return "'" + shown(name) + "'"; }

}  // namespace

Result<SlotOperand> parse_slot_operand(std::string_view text)
{
    SlotOperand out;
    // substr clamps to the text's length, so a text shorter than the prefix, or an empty one,
    // simply compares unequal and is parsed as a number.
    if (text.substr(0, kNamePrefix.size()) != kNamePrefix) {
        const Result<int> slot = parse_slot(text);
        if (!slot.ok()) {
            return Error{"slot must be an integer from 0 to 31 or name:NAME, not '" + shown(text) + "'"};
        }
        out.slot = *slot;
        return out;
    }
    const std::string_view name = text.substr(kNamePrefix.size());
    if (name.empty()) {
        return Error{"name: needs the NAME that a slot holds (name:NAME)"};
    }
    if (name.size() > DEVCFG_NAME_LEN) {
        return Error{"name " + quoted_name(name) + " is " + std::to_string(name.size()) + " bytes; a slot holds at most 14"};
    }
    out.by_name = true;
    out.name = std::string(name);
    return out;
}

std::vector<int> slots_holding(const AreaView &area, std::string_view name)
{
    std::vector<int> slots;
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        const SlotView &v = area.slots[slot];
        // The length has to come from name_length: a name that fills the whole field has no zero
        // byte after it.
        const std::string_view held(reinterpret_cast<const char *>(v.name), static_cast<size_t>(v.name_length));
        if (v.state != SlotState::empty && v.state != SlotState::bad_header && held == name) {
            slots.push_back(slot);
        }
    }
    return slots;
}

Result<int> find_named_slot(const AreaView &area, std::string_view name)
{
    const std::vector<int> slots = slots_holding(area, name);
    if (slots.empty()) {
        return Error{"no slot holds the name " + quoted_name(name)};
    }
    // Two holders, say slots 3 and 9, are refused rather than the lower one taken, so a caller
    // never acts on a slot the name does not settle.
    if (slots.size() > 1) {
        std::vector<std::string> numbers;
        for (int slot : slots) {
            numbers.push_back(std::to_string(slot));
        }
        return Error{"the name " + quoted_name(name) + " is held by slots " + listed(numbers) + ": give the SLOT number"};
    }
    return slots[0];
}

std::string slot_words(const SlotOperand &operand)
{
    const std::string slot = "slot " + std::to_string(operand.slot);
    return operand.by_name ? slot + " (name " + quoted_name(operand.name) + ")" : slot;
}

}  // namespace devcfg_tool
