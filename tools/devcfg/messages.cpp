#include "messages.h"

#include <cstdio>

namespace devcfg_tool {

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            char code[8];
            std::snprintf(code, sizeof(code), "\\x%02X", c);
            out += code;
        }
    }
    return out;
}

std::string shown(std::string_view field)
{
    if (field.size() <= kShownFieldBytes) {
        return printable(field);
    }
    return printable(field.substr(0, kShownFieldBytes)) + "... (" + std::to_string(field.size()) + " bytes)";
}

void say(std::string_view message)
{
    std::fprintf(stderr, "devcfg: %s\n", printable(message).c_str());
}

}  // namespace devcfg_tool
