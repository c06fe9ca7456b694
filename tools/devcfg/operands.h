#pragma once

// The operands of a command line against the words its usage shows for them ("SLOT NAME
// VALUE...", "FILE"): the last word stands for every operand after the others.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace devcfg_tool {

// The word of `words` that stands for operand `index` (from 0).
std::string operand_word(std::string_view words, size_t index);

// The word (FILE, DESC or CONF) of the first operand of `args` (the command name, then its operands)
// that names a file and is empty, or "" when there is none. The command name is no operand.
std::string empty_file_operand(std::string_view words, const std::vector<std::string> &args);

}  // namespace devcfg_tool
