// The printers of slot views: the decode table, the JSON of decode and read, and the short
// description used in messages. Each printer escapes names its own way.
#ifndef DEVCFG_TOOL_PRINTERS_H
#define DEVCFG_TOOL_PRINTERS_H

#include "slot_view.h"

#include <string>

namespace devcfg_tool {

// `state "name" values...` on one line, the name escaped as in the table ("empty" alone for
// an empty slot).
std::string describe_slot(const SlotView &v);

void print_area_table(const AreaView &area);
// decode --json: every slot's state, the result of a slot read, name, count byte and values;
// encode reads it back.
std::string area_json(const AreaView &area);
void print_area_json(const AreaView &area);

// read --json: the slot, its state, the result of the slot read and the values it returned.
void print_read_json(int slot, SlotState state, int result, const int *values, int value_count);

// The values separated by `separator`.
std::string joined_values(const int *values, int count, const char *separator);

}  // namespace devcfg_tool

#endif
