// The SLOT operand of read and erase: a slot number, or name:NAME for the one slot that holds
// NAME. Numbers and names never meet: a name always comes after "name:", which no number
// starts with.
#ifndef DEVCFG_TOOL_SLOT_OPERAND_H
#define DEVCFG_TOOL_SLOT_OPERAND_H

#include "result.h"
#include "slot_view.h"

#include <string>
#include <string_view>
#include <vector>

namespace devcfg_tool {

constexpr std::string_view kNamePrefix = "name:";

struct SlotOperand {
    bool by_name = false;
    int slot = -1;     // the number given, or the slot the name was found in
    std::string name;  // by_name: the name's bytes
};

// Parses `text`: a slot number, or name:NAME with a NAME of 1 to 14 bytes (the slot still to
// be found); fails with what is wrong with it.
Result<SlotOperand> parse_slot_operand(std::string_view text);

// The slots of `area` that hold `name`: every slot that holds a block (a signature and the
// format tag, whatever its checksum) whose name field, up to its first zero byte, is `name`.
std::vector<int> slots_holding(const AreaView &area, std::string_view name);

// The one slot of `area` that holds `name`; fails when there is not exactly one, saying why:
// no slot holds it, or the slots that all do.
Result<int> find_named_slot(const AreaView &area, std::string_view name);

// How a message names the operand: "slot 3", or "slot 3 (name 'panel')" once it is found.
std::string slot_words(const SlotOperand &operand);

}  // namespace devcfg_tool

#endif
