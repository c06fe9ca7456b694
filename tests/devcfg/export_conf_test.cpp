// The CONF of devcfg export: a table of CONFs, the good ones with the entries they give, and
// each fault refused with its exact line, column and reason.
#include "export_conf.h"

#include <gtest/gtest.h>

#include <string>

namespace devcfg_tool {
namespace {

// The entries as "slot=KEY@line" or "name:NAME=KEY@line", space-separated.
std::string entries_text(const ExportConf &conf)
{
    std::string out;
    for (const ExportEntry &e : conf.entries) {
        out += (out.empty() ? "" : " ") + (e.slot.by_name ? "name:" + e.slot.name : std::to_string(e.slot.slot)) + "=" + e.key + "@" +
               std::to_string(e.line);
    }
    return out;
}

TEST(ExportConf, GoodConfsGiveTheirEntriesInOrder)
{
    struct Case {
        std::string text;
        const char *entries;
    };
    const Case cases[] = {
        {"3 board\n", "3=board@1"},
        {"name:panel panel_cal", "name:panel=panel_cal@1"},
        {"# published at boot\n\n  name:panel\tpanel.cal  # the panel\n31 B-9_x.y\r\n0 z\n",
         "name:panel=panel.cal@3 31=B-9_x.y@4 0=z@5"},
        // A name with a space or any byte but zero, quoted as in a description.
        {"\"name:my panel\" p\n\"name:caf\\xE9\" q\n", "name:my panel=p@1 name:caf\xE9=q@2"},
        // The longest KEY and name; a name and a number may be the same slot (both published).
        {"name:abcdefghijklmn abcdefghijklmn\n3 a\nname:x b\n", "name:abcdefghijklmn=abcdefghijklmn@1 3=a@2 name:x=b@3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Result<ExportConf> conf = parse_export_conf(c.text);
        ASSERT_TRUE(conf.ok()) << conf.error().message;
        EXPECT_EQ(entries_text(*conf), c.entries);
    }
    // 32 entries, one per slot, fill a CONF.
    std::string full;
    for (int slot = 0; slot < 32; ++slot) {
        full += std::to_string(slot) + " k" + std::to_string(slot) + "\n";
    }
    ASSERT_TRUE(parse_export_conf(full).ok());
}

TEST(ExportConf, EachFaultIsRefusedAtItsLineAndColumn)
{
    struct Case {
        std::string text;
        const char *error;
    };
    std::string entries33;
    for (int slot = 0; slot < 32; ++slot) {
        entries33 += std::to_string(slot) + " k" + std::to_string(slot) + "\n";
    }
    entries33 += "name:x k32\n";
    std::string too_long(kExportConfLimit + 1, ' ');
    too_long.replace(0, 7, "3 a\n# x");
    const Case cases[] = {
        {"", "line 1, column 1: the CONF lists no slot (nothing to export)"},
        {"# only a comment\n\n", "line 1, column 1: the CONF lists no slot (nothing to export)"},
        {"3\n", "line 1, column 2: expected SLOT KEY: the slot (0..31 or name:NAME), then the KEY it is published under"},
        {"3 a b\n", "line 1, column 5: more than SLOT KEY on the line (a comment starts with '#')"},
        {"32 a\n", "line 1, column 1: slot must be an integer from 0 to 31 or name:NAME, not '32'"},
        {"\n -1 a\n", "line 2, column 2: slot must be an integer from 0 to 31 or name:NAME, not '-1'"},
        {"panel a\n", "line 1, column 1: slot must be an integer from 0 to 31 or name:NAME, not 'panel'"},
        {"name: a\n", "line 1, column 1: name: needs the NAME that a slot holds (name:NAME)"},
        {"name:abcdefghijklmno a\n", "line 1, column 1: name 'abcdefghijklmno' is 15 bytes; a slot holds at most 14"},
        {"\"name:a\\x00b\" a\n", "line 1, column 1: a name cannot hold a zero byte (the name field ends at the first one)"},
        {"3 \"a\"\n", "line 1, column 3: a KEY is a word, never quoted"},
        {"3 abcdefghijklmno\n",
         "line 1, column 17: the KEY 'abcdefghijklmno' is 15 bytes; at most 14 (ro.vendor.devcfg.KEY must fit a property name of 31 bytes)"},
        {"3 pa/nel\n", "line 1, column 5: the KEY 'pa/nel' holds '/': a KEY is letters, digits, '_', '-' and '.' only"},
        {"3 a=b\n", "line 1, column 4: the KEY 'a=b' holds '=': a KEY is letters, digits, '_', '-' and '.' only"},
        {"3 a@b\n", "line 1, column 4: the KEY 'a@b' holds '@': a KEY is letters, digits, '_', '-' and '.' only"},
        {"3 caf\xC3\xA9\n", "line 1, column 6: the KEY 'caf\\xC3\\xA9' holds '\\xC3': a KEY is letters, digits, '_', '-' and '.' only"},
        {"3 .a\n", "line 1, column 3: the KEY '.a' has a '.' first: a property name has no empty part"},
        {"3 a.\n", "line 1, column 4: the KEY 'a.' has a '.' last: a property name has no empty part"},
        {"3 a..b\n", "line 1, column 4: the KEY 'a..b' has a '.' beside another: a property name has no empty part"},
        {"3 a\n4 a\n", "line 2, column 3: the KEY 'a' is given on line 1 already"},
        {"3 a\n# x\n03 b\n", "line 3, column 1: slot 3 is listed on line 1 already"},
        {"name:p a\n4 c\n  name:p b\n", "line 3, column 3: name:'p' is listed on line 1 already"},
        {"3 a\n3 \"b\n", "line 2, column 3: the quoted text has no closing '\"'"},
        {entries33, "line 33, column 1: more than 32 entries (one per slot at most)"},
        // Past the bound: where the first byte past it stands.
        {too_long, "line 2, column 16381: the CONF goes on past 16384 bytes, its bound"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const Result<ExportConf> conf = parse_export_conf(c.text);
        ASSERT_FALSE(conf.ok()) << entries_text(*conf);
        EXPECT_EQ(conf.error().message, c.error);
    }
}

}  // namespace
}  // namespace devcfg_tool
