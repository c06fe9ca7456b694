/*
 * Builds JSON text and converts parsed JSON strings back to bytes. On the writing side, the add
 * overloads format a value and hand it to member, which appends it to the object's growing text.
 * On the reading side, json_string_bytes steps through the UTF-8 text with next_code_point, turns
 * each code point up to 0xFF into one byte, and stops with an Error at the first one it cannot
 * map.
 */
#include "json_text.h"
#include "printers.h"
#include "printable.h"

#include <cstdio>

namespace devcfg_tool {

const char kLoneSurrogate[] = "a lone surrogate (\\uD800 to \\uDFFF) stands for no character";

namespace {

// The code point of the UTF-8 sequence at `text[*at]`, moving `*at` past it; -1 for a byte
// that does not begin a well-formed sequence (overlong forms and surrogates included).
long next_code_point(std::string_view text, size_t *at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(*at);
    int length = 0;
    long code = 0;
    long lowest = 0;
    if (lead < 0x80) {
        ++*at;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, lowest = 0x10000;
    } else {
        return -1;
    }
    // The caller keeps *at below the size, so the subtraction cannot wrap. A sequence cut off by
    // the end of the text fails here, before its missing bytes are read.
    if (text.size() - *at < static_cast<size_t>(length)) {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char c = byte(*at + i);
        if ((c & 0xC0) != 0x80) {
            return -1;
        }
        // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0x03 << 6 | 0x29
        // = 0xE9.
        code = code << 6 | (c & 0x3F);
    }
    // Catches overlong forms that the lead byte lets through: E0 80 80 decodes to 0, below the
    // 0x800 that three bytes must reach.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return -1;
    }
    *at += length;
    return code;
}

}  // namespace

std::string json_string(std::string_view bytes)
{
    return "\"" + printable_text::escaped(bytes, {"\"\\", {}, printable_text::ByteCode::unicode, printable_text::kWhole}) + "\"";
}

Result<std::string> json_string_bytes(std::string_view utf8)
{
    std::string bytes;
    size_t at = 0;
    while (at < utf8.size()) {
        const size_t start = at;
        const long code = next_code_point(utf8, &at);
        // ED A0 80 would decode to 0xD800, while ED 9F BF is 0xD7FF, the last code point before
        // the surrogates; so a second byte from 0xA0 up marks one.
        const bool surrogate = static_cast<unsigned char>(utf8[start]) == 0xED && start + 1 < utf8.size() &&
                               static_cast<unsigned char>(utf8[start + 1]) >= 0xA0;
        if (code < 0 && surrogate) {
            // A parser hands on a \uD800 to \uDFFF that is not half of a pair as these bytes.
            return devcfg_base::Error{kLoneSurrogate};
        }
        if (code < 0) {
            char byte[8];
            std::snprintf(byte, sizeof(byte), "0x%02X", static_cast<unsigned char>(utf8[start]));
            return devcfg_base::Error{"the text is not UTF-8 at its byte " + std::to_string(start + 1) + " (" + byte +
                                      "); JSON text is UTF-8, and a name's byte 0xHH is written \\u00HH"};
        }
        if (code > 0xFF) {
            char name[24];  // room for any long, though a code point has at most 6 digits
            std::snprintf(name, sizeof(name), "U+%04lX", code);
            return devcfg_base::Error{std::string("the character ") + name +
                                      " stands for no byte: each character of a name is one byte, U+0000 to U+00FF (\\u00E9 is the byte 0xE9)"};
        }
        bytes += static_cast<char>(code);
    }
    return bytes;
}

// The value goes in as it stands, so it must already be JSON text; only the key is escaped here.
JsonObject &JsonObject::member(const char *key, const std::string &value)
{
    if (!members_.empty()) {
        members_ += ", ";
    }
    members_ += json_string(key);
    members_ += ": ";
    members_ += value;
    return *this;
}

JsonObject &JsonObject::add(const char *key, long long value) { return member(key, std::to_string(value)); }

JsonObject &JsonObject::add(const char *key, std::string_view bytes) { return member(key, json_string(bytes)); }

// A count of 0 gives [] without touching values, which may then be null.
JsonObject &JsonObject::add(const char *key, const int *values, int count)
{
    return member(key, "[" + joined_values(values, count, ", ") + "]");
}

JsonObject &JsonObject::add_null(const char *key) { return member(key, "null"); }

}  // namespace devcfg_tool
