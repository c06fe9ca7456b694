// The usage words that stand for a command's operands: a FILE or DESC operand may not be empty
// wherever it stands among the operands. Every command of devcfg takes its file as its only
// operand, so the rows here use operand lists of their own to show which word each position
// gets.
#include "operands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace devcfg_tool {
namespace {

TEST(Operands, EachPositionGetsItsWordAndTheLastRepeats)
{
    const char *words = "SLOT NAME VALUE...";
    EXPECT_EQ(operand_word(words, 0), "SLOT");
    EXPECT_EQ(operand_word(words, 1), "NAME");
    EXPECT_EQ(operand_word(words, 2), "VALUE...");
    EXPECT_EQ(operand_word(words, 6), "VALUE...");
    EXPECT_EQ(operand_word("FILE", 0), "FILE");
    EXPECT_EQ(operand_word("FILE", 3), "FILE");
}

TEST(Operands, AnEmptyFileOperandIsFoundWhereItStands)
{
    struct Case {
        const char *words;
        std::vector<std::string> args;  // the command name, then its operands
        const char *empty;               // the word of the empty file operand, or ""
    };
    const Case cases[] = {
        {"DESC FILE", {"cmd", "", "out"}, "DESC"},
        {"DESC FILE", {"cmd", "in", ""}, "FILE"},
        {"DESC FILE", {"cmd", "in", "out"}, ""},
        // The command name is no operand, whatever it holds.
        {"DESC FILE", {"", "in", "out"}, ""},
        {"FILE", {"", "in"}, ""},
        {"SLOT NAME VALUE...", {"write", "", "", ""}, ""},
        {"FILE", {"dump", ""}, "FILE"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(empty_file_operand(c.words, c.args), c.empty) << c.words << " with " << c.args.size() << " words";
    }
}

}  // namespace
}  // namespace devcfg_tool
