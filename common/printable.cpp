#include "printable.h"

#include <cstdio>

namespace printable_text {

std::string printable(std::string_view text, std::string_view also)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && also.find(ch) == std::string_view::npos) {
            out += ch;
        } else {
            char code[8];
            std::snprintf(code, sizeof(code), "\\x%02X", c);
            out += code;
        }
    }
    return out;
}

}  // namespace printable_text
