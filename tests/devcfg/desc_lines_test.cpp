// The line format of a description read from a view that is not the end of its buffer (as a
// caller may hand a part of a larger text): the parser reads only the bytes of the view, so an
// escape that the view cuts off is refused even where the buffer goes on with the bytes that
// would complete it.
#include "description.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace devcfg_tool {
namespace {

TEST(DescLines, EscapeCutAtTheEndOfTheTextIsRefused)
{
    struct Case {
        const char *buffer;
        size_t length;  // of the view the parser gets
        const char *where;  // the start of the error
    };
    // Slot 3 named "abc" with the quoted value "1\x32", that is 12: the view ends after the
    // first digit of the escape, right after the "x", or before the closing quote.
    const Case cases[] = {
        {"3 abc \"1\\x32\"#", 11, "line 1, column 9: "},
        {"3 abc \"1\\x32\"#", 10, "line 1, column 9: "},
        {"3 abc \"1\\x32\"#", 12, "line 1, column 7: "},
    };
    for (const Case &c : cases) {
        const std::string_view text(c.buffer, c.length);
        SCOPED_TRACE(std::string(text));
        const Result<AreaDescription> area = parse_line_description(text);
        ASSERT_FALSE(area.ok());
        EXPECT_EQ(area.error().message.rfind(c.where, 0), 0u) << area.error().message;
    }
    // The whole escape within the view is a byte.
    const Result<AreaDescription> area = parse_line_description(std::string_view("3 abc \"1\\x32\"#", 13));
    ASSERT_TRUE(area.ok()) << area.error().message;
    EXPECT_EQ(area->slots[3].values, std::vector<int>{12});
}

}  // namespace
}  // namespace devcfg_tool
