// JSON text as devcfg writes it, and the one mapping between the bytes of a name and JSON.
//
// A name is up to 14 bytes of any value (no character set; a device may hold bytes that are
// not UTF-8). In JSON each byte is the character of the same number, U+0000 to U+00FF (the
// ISO 8859-1 reading of the bytes), so every name has exactly one meaning as JSON text:
//
//   bytes 63 61 66 E9 01  ->  devcfg writes "caf\u00E9\u0001"
//                              jq prints it  "café\u0001"     (the é as UTF-8, C3 A9)
//                              both read back as 63 61 66 E9 01
//
// devcfg writes printable ASCII as it is (with '"' and '\' escaped) and every other byte as
// \u00HH, so its JSON is ASCII. Reading, any spelling of the same characters gives the same
// bytes: "é" as UTF-8 and "\u00e9" are both the byte E9. A character above U+00FF (say
// "€", U+20AC) stands for no byte and is refused, as is text that is not UTF-8.
#ifndef DEVCFG_TOOL_JSON_TEXT_H
#define DEVCFG_TOOL_JSON_TEXT_H

#include "result.h"

#include <string>
#include <string_view>

namespace devcfg_tool {

using devcfg_base::Result;

// The quoted JSON string of `bytes`, each byte the character of the same number.
std::string json_string(std::string_view bytes);

// The bytes that a JSON string stands for, from the UTF-8 text that a JSON parser returns for
// it. Fails for a character above U+00FF or text that is not UTF-8.
Result<std::string> json_string_bytes(std::string_view utf8);

// Why a \uD800 to \uDFFF that is not half of a pair is refused.
extern const char kLoneSurrogate[];

// One JSON object on one line, its members in the order they are added:
//   JsonObject().add("slot", 3).add("state", "ok").add("values", values, 2).text()
//   gives {"slot": 3, "state": "ok", "values": [1, -2]}
// String values go through json_string: any bytes may be given.
class JsonObject {
public:
    JsonObject &add(const char *key, long long value);
    JsonObject &add(const char *key, std::string_view bytes);
    JsonObject &add(const char *key, const int *values, int count);
    JsonObject &add_null(const char *key);  // a value that is not known
    std::string text() const { return "{" + members_ + "}"; }

private:
    JsonObject &member(const char *key, const std::string &value);
    std::string members_;
};

}  // namespace devcfg_tool

#endif
