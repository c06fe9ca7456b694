#include "description.h"

#include "messages.h"
#include "slot_view.h"

#include <charconv>
#include <cstring>

namespace devcfg_tool {

using devcfg_base::Error;

bool parse_int32(std::string_view text, int32_t *out)
{
    const char *end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, *out);
    return !text.empty() && r.ec == std::errc() && r.ptr == end;
}

Result<int> parse_slot(std::string_view text)
{
    int32_t n = 0;
    if (!parse_int32(text, &n) || n < 0 || n >= DEVCFG_SLOT_COUNT) {
        return Error{"slot must be an integer from 0 to 31, not '" + shown(text) + "'"};
    }
    return n;
}

Result<> check_name(std::string_view name)
{
    if (name.size() > DEVCFG_NAME_LEN) {
        return Error{"name '" + shown(name) + "' is " + std::to_string(name.size()) + " bytes, at most 14 fit"};
    }
    if (name.find('\0') != std::string_view::npos) {
        return Error{"a name cannot hold a zero byte (the name field ends at the first one)"};
    }
    return {};
}

Result<> check_value_count(size_t count)
{
    if (count > DEVCFG_MAX_INTPARAMS) {
        return Error{"at most 7 values fit in a slot, not " + std::to_string(count)};
    }
    return {};
}

Result<> add_slot(AreaDescription *area, int slot, SlotDescription description)
{
    SlotDescription &s = area->slots[slot];
    if (s.given) {
        return Error{"slot " + std::to_string(slot) + " is described twice (first on line " + std::to_string(s.line) + ")"};
    }
    s = std::move(description);
    s.given = true;
    return {};
}

Result<AreaDescription> parse_description(std::string_view text)
{
    // A description line starts with a slot or '#'; what starts as JSON does (an object, an
    // array, a byte order mark) is read as JSON, and refused as JSON when it is not a description.
    const size_t first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos) {
        // Such as the output of a command that failed before it printed anything: taken for an
        // empty area, it would clear every slot.
        return Error{std::string(text.empty() ? "empty" : "nothing but white space") +
                     ", not a description (an area of empty slots is {\"slots\": []})"};
    }
    if (text[first] == '{' || text[first] == '[' || text.substr(first, 3) == "\xEF\xBB\xBF") {
        return parse_json_description(text);
    }
    return parse_line_description(text);
}

void build_block(const SlotDescription &slot, uint8_t *block)
{
    std::memset(block, 0, DEVCFG_BLOCK_SIZE);
    if (!slot.given || slot.empty) {
        return;
    }
    char name[DEVCFG_NAME_LEN + 1] = {};
    std::memcpy(name, slot.name.data(), slot.name.size());  // at most 14 bytes, no zero byte
    init_devcfg_header(block, name, slot.count);
    for (int value : slot.values) {
        write_devcfg_intparam(block, value);  // at most seven: all fit
    }
    block[DEVCFG_CRC_OFFSET] = calculate_crc8(block, DEVCFG_CRC_OFFSET);
}

void build_area(const AreaDescription &area, uint8_t *image)
{
    for (int slot = 0; slot < DEVCFG_SLOT_COUNT; ++slot) {
        build_block(area.slots[slot], slot_block(image, slot));
    }
}

}  // namespace devcfg_tool
