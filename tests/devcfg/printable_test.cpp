// The one escaper of outside bytes (common/printable.h) in each of the forms the tools use:
// which bytes stay, which get a backslash, which become a code and of which form, and where a
// long text is cut.
#include "printable.h"

#include <gtest/gtest.h>

#include <string>

namespace printable_text {
namespace {

TEST(Printable, EachFormEscapesItsOwnBytes)
{
    const Escaping plain{{}, {}, ByteCode::hex, kWhole};
    const Escaping quoted{"\"\\", {}, ByteCode::hex, kWhole};
    const Escaping json{"\"\\", {}, ByteCode::unicode, kWhole};
    const Escaping field{{}, "=\\", ByteCode::hex, kWhole};
    const Escaping cut{{}, {}, ByteCode::hex, 4};
    const struct {
        const char *what;
        std::string text;
        Escaping how;
        std::string want;
    } cases[] = {
        {"printable ASCII, space and tilde included", " a~\"\\=", plain, " a~\"\\="},
        {"NUL, a control byte, ESC, DEL", std::string("\0\x01\x1B\x7F", 4), plain, "\\x00\\x01\\x1B\\x7F"},
        {"C1 raw and as UTF-8, and 0xFF", "\x9B\xC2\x9B\xFF", plain, "\\x9B\\xC2\\x9B\\xFF"},
        {"quote and backslash with a backslash", "a\"b\\c", quoted, "a\\\"b\\\\c"},
        {"a byte as \\u00HH", "\xE9\n\"", json, "\\u00E9\\u000A\\\""},
        {"a coded byte is never backslashed", "n=a\\b", field, "n\\x3Da\\x5Cb"},
        {"as long as the cut: whole", "abcd", cut, "abcd"},
        {"one byte longer: cut, with its length", "abc\x01" "e", cut, "abc\\x01... (5 bytes)"},
        {"empty", "", cut, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(escaped(c.text, c.how), c.want) << c.what;
    }
    EXPECT_EQ(printable("a=b\x01", "="), "a\\x3Db\\x01");
}

}  // namespace
}  // namespace printable_text
