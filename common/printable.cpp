/*
 * Turns arbitrary bytes into printable ASCII in one pass, cutting the input before escaping it;
 * printable() is a preset of escaped().
 */
#include "printable.h"

#include <cstdio>

namespace printable_text {

std::string escaped(std::string_view text, const Escaping &how)
{
    const std::string_view kept = text.substr(0, how.shown_bytes);
    std::string out;
    out.reserve(kept.size());
    for (const char ch : kept) {
        // Unsigned, so that byte 0xE9 gives \xE9: a negative char would widen to FFFFFFE9.
        const unsigned char c = static_cast<unsigned char>(ch);
        // A byte in both sets is coded, not backslashed.
        const bool plain = c >= 0x20 && c < 0x7F && how.coded.find(ch) == std::string_view::npos;
        if (plain && how.backslashed.find(ch) != std::string_view::npos) {
            out += '\\';
            out += ch;
        } else if (plain) {
            out += ch;
        } else {
            char code[8];
            std::snprintf(code, sizeof(code), how.code == ByteCode::hex ? "\\x%02X" : "\\u%04X", c);
            out += code;
        }
    }
    // N is the full input length, not the bytes left out.
    if (kept.size() < text.size()) {
        out += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return out;
}

std::string printable(std::string_view text, std::string_view also) { return escaped(text, {{}, also, ByteCode::hex, kWhole}); }

}  // namespace printable_text
