// The mapping between a name's bytes and JSON text: what devcfg writes for each byte, and which
// UTF-8 texts (as a JSON parser hands them on) stand for which bytes, or for none.
#include "json_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace devcfg_tool {
namespace {

TEST(JsonText, EveryByteIsWrittenAsOneCharacter)
{
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        std::string want;
        if (b == '"' || b == '\\') {
            want = "\"\\" + byte + "\"";
        } else if (b >= 0x20 && b < 0x7F) {
            want = "\"" + byte + "\"";
        } else {
            char code[16];
            std::snprintf(code, sizeof(code), "\"\\u%04X\"", b);
            want = code;
        }
        EXPECT_EQ(json_string(byte), want) << "byte " << b;
    }
}

TEST(JsonText, EveryCharacterUpToU00FFReadsAsItsByte)
{
    for (int b = 0; b < 256; ++b) {
        // The character's UTF-8 form, as a parser hands on both "\u00HH" and the raw character.
        const std::string utf8 = b < 0x80 ? std::string(1, static_cast<char>(b))
                                          : std::string{static_cast<char>(0xC0 | b >> 6), static_cast<char>(0x80 | (b & 0x3F))};
        const Result<std::string> bytes = json_string_bytes(utf8);
        ASSERT_TRUE(bytes.ok()) << "character " << b << ": " << bytes.error().message;
        EXPECT_EQ(*bytes, std::string(1, static_cast<char>(b)));
    }
}

TEST(JsonText, TextThatStandsForNoByteIsRefused)
{
    const struct {
        const char *what;
        std::string utf8;
        std::string problem;
    } cases[] = {
        {"U+0100", "a\xC4\x80", "the character U+0100 stands for no byte"},
        {"the euro sign", "\xE2\x82\xAC", "the character U+20AC stands for no byte"},
        {"a character beyond the BMP", "\xF0\x9F\x98\x80", "the character U+1F600 stands for no byte"},
        {"the first character of plane 16", "\xF4\x80\x80\x80", "the character U+100000 stands for no byte"},
        {"the last two-byte character", "\xDF\xBF", "the character U+07FF stands for no byte"},
        {"the first character past the surrogates", "\xEE\x80\x80", "the character U+E000 stands for no byte"},
        {"a lone surrogate", "\xED\xB2\x80", "a lone surrogate"},
        {"the lowest surrogate", "\xED\xA0\x80", "a lone surrogate"},
        {"a cut sequence just below the surrogates", "\xED\x9F", "the text is not UTF-8 at its byte 1 (0xED)"},
        {"a raw byte 0xE9", "caf\xE9", "the text is not UTF-8 at its byte 4 (0xE9)"},
        {"a continuation byte alone", "\x80", "the text is not UTF-8 at its byte 1 (0x80)"},
        {"an overlong 0x7F", "\xC1\xBF", "the text is not UTF-8 at its byte 1 (0xC1)"},
        {"an overlong zero", "\xC0\x80", "the text is not UTF-8 at its byte 1 (0xC0)"},
        {"an overlong three-byte form", "\xE0\x81\xBF", "the text is not UTF-8 at its byte 1 (0xE0)"},
        {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", "the text is not UTF-8 at its byte 1 (0xF0)"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "the text is not UTF-8 at its byte 1 (0xF4)"},
        {"a five-byte lead 0xF8", "\xF8\x90\x80\x80", "the text is not UTF-8 at its byte 1 (0xF8)"},
        {"a cut sequence", "ab\xC3", "the text is not UTF-8 at its byte 3 (0xC3)"},
        {"a sequence broken by ASCII", "\xC3" "A", "the text is not UTF-8 at its byte 1 (0xC3)"},
    };
    for (const auto &c : cases) {
        const Result<std::string> bytes = json_string_bytes(c.utf8);
        ASSERT_FALSE(bytes.ok()) << c.what;
        EXPECT_EQ(bytes.error().message.substr(0, c.problem.size()), c.problem) << c.what << ": " << bytes.error().message;
    }
}

TEST(JsonText, ObjectKeepsItsMembersInOrder)
{
    const int values[] = {1, -2};
    EXPECT_EQ(JsonObject().add("slot", 3).add("state", "ok").add("name", std::string("\xE9\"", 2)).add("values", values, 2).text(),
              "{\"slot\": 3, \"state\": \"ok\", \"name\": \"\\u00E9\\\"\", \"values\": [1, -2]}");
    EXPECT_EQ(JsonObject().add("values", values, 0).text(), "{\"values\": []}");
}

}  // namespace
}  // namespace devcfg_tool
