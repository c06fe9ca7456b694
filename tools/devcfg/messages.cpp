/*
 * Escapes and joins text for messages, and writes the finished lines to standard error.
 */
#include "messages.h"

#include <cstdio>

namespace devcfg_tool {

std::string shown(std::string_view field)
{
    return printable_text::escaped(field, {{}, {}, printable_text::ByteCode::hex, kShownFieldBytes});
}

std::string listed(const std::vector<std::string> &items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        // The first-item test comes before the last-item test, so a single item gets no "and".
        out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    }
    return out;
}

void say(std::string_view message)
{
    std::fprintf(stderr, "devcfg: %s\n", printable(message).c_str());
}

}  // namespace devcfg_tool
