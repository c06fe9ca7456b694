// A description of an area image, for encode: which slots hold which block. Two parsers fill
// it (the JSON that decode --json prints, and a line format for people); both fail with a
// message that names the line and column (and, in JSON, the key) and never exit.
// The rules of what a slot may hold live here once, for the parsers and for `write`.
#ifndef DEVCFG_TOOL_DESCRIPTION_H
#define DEVCFG_TOOL_DESCRIPTION_H

#include "cfgdevparam.h"
#include "result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace devcfg_tool {

using devcfg_base::Result;

struct SlotDescription {
    bool given = false;  // named by the description; slots it does not name are empty
    bool empty = false;  // 64 zero bytes
    std::string name;    // raw bytes
    int count = 0;       // the count byte
    std::vector<int> values;
    int line = 0;  // where the description names the slot
};

struct AreaDescription {
    SlotDescription slots[DEVCFG_SLOT_COUNT];
};

// The parsers. parse_description picks JSON when the first character that is not white space
// is '{', the line format otherwise.
Result<AreaDescription> parse_json_description(std::string_view text);
Result<AreaDescription> parse_line_description(std::string_view text);
Result<AreaDescription> parse_description(std::string_view text);

// The block of a slot, built with the library's codec the way a slot write builds it (64 zero
// bytes for an empty slot), and the whole image.
void build_block(const SlotDescription &slot, uint8_t *block);
void build_area(const AreaDescription &area, uint8_t *image);

// The rules. Each fails with what is wrong.
bool parse_int32(std::string_view text, int32_t *out);  // optional '-', decimal digits; false for any other text
Result<int> parse_slot(std::string_view text);
Result<> check_name(std::string_view name);
Result<> check_value_count(size_t count);

// The fields of the line format, which the CONF of export shares: fields separated by spaces or
// tabs, a word without white space, '"' or '#', or a quoted text in which \" \\ and \xHH stand
// for one byte each; '#' starts a comment to the end of the line.
struct LineField {
    std::string text;  // the bytes it stands for
    size_t column;     // where it starts, 1-based
    bool quoted;
};
// Calls `take` with the fields and number (from 1) of each line that has any, in order, until
// one fails; fails with that failure, or with "line L, column C: " and what is wrong with a field.
Result<> for_each_field_line(std::string_view text, const std::function<Result<>(const std::vector<LineField> &fields, size_t line)> &take);
// "line L, column C: MESSAGE".
devcfg_base::Error at_line(size_t line, size_t column, const std::string &message);

// Records `slot` in `area`, refusing a slot named twice.
Result<> add_slot(AreaDescription *area, int slot, SlotDescription description);

}  // namespace devcfg_tool

#endif
