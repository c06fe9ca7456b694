// The printers of slot views: the decode table, the JSON of decode and read, the short
// description used in messages, and the result lines of the device commands. Names go through
// the one escaper (printable.h), each form with its own quoting.
#ifndef DEVCFG_TOOL_PRINTERS_H
#define DEVCFG_TOOL_PRINTERS_H

#include "slot_view.h"

#include <string>
#include <string_view>
#include <vector>

namespace devcfg_tool {

// `state "name" values...` on one line, the name escaped as in the table ("empty" alone for
// an empty slot).
std::string describe_slot(const SlotView &v);

// decode and list: a row per slot, under a header; `with_empty` false leaves the empty slots
// out.
void print_area_table(const AreaView &area, bool with_empty = true);
// decode --json: every slot's state, the result of a slot read, name, count byte and values;
// encode reads it back. `with_empty` as for the table.
std::string area_json(const AreaView &area, bool with_empty = true);
void print_area_json(const AreaView &area, bool with_empty = true);

// read --json: one slot's object as decode --json prints it (`v`: the slot as the fetch before
// the slot read found it, whose name and values the read returned).
void print_read_json(int slot, const SlotView &v);

// read --json of a read that failed: the state ("unknown" when a transfer failed, so that the
// slot could not be judged), the name and count byte of `seen`, the block as a fetch of the
// tool's found it (null when there is none), no values, and the reason. `slot` is -1 (null)
// when the slot of a name:NAME was not found.
void print_read_failure_json(int slot, const char *state, int result, const SlotView *seen, const std::string &reason);

// export: one line KEY=VALUES of a slot a read accepts, the values as read prints them; and
// --json: one object whose members, one a line, are each KEY and the slot's object as read
// --json prints it (`keys[i]` names slot `slots[i]` of `area`).
std::string export_line(const std::string &key, const SlotView &v);
std::string export_json(const std::vector<std::string> &keys, const std::vector<int> &slots, const AreaView &area);

// The results of the device commands, one line each: the values of a read; a slot that
// changes (or would); the slot an erase cleared, or found empty; a device that holds what
// would be sent already (`what`: "this image"); after `done` ("restored"), the slots changed
// and verified ("3, 31": only those are verified), or the count a dry run would change.
void print_values(const int *values, int count);
// read -l: NAME=VALUE..., the name as name_field() shows it.
void print_named_values(std::string_view name, const int *values, int count);
// list -l: the same of a slot that holds a block a slot read accepts.
void print_named_slot(const SlotView &v);
void print_slot_change(int slot, const uint8_t *before, const uint8_t *after);  // two blocks
void print_erased(int slot, const SlotView &before);
void print_already_empty(int slot);
void print_nothing_to_send(const char *what);
void print_sent(const char *done, const std::string &slots);
void print_dry_run(int changes);

// A name as read -l shows it, a field that a script cuts at its first '=': printable ASCII as
// it is, but '=' and the backslash, which are \xHH like every other byte.
std::string name_field(std::string_view name);

// The values separated by `separator`.
std::string joined_values(const int *values, int count, const char *separator);

}  // namespace devcfg_tool

#endif
