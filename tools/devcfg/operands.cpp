/*
 * Matches operands to the space-separated words of a usage text.
 */
#include "operands.h"

namespace devcfg_tool {

std::string operand_word(std::string_view words, size_t index)
{
    size_t start = 0;
    // Stops at the last word when index runs past it: in "SLOT NAME VALUE...", index 5 still gives
    // "VALUE...".
    for (size_t k = 0; k < index && words.find(' ', start) != std::string_view::npos; ++k) {
        start = words.find(' ', start) + 1;
    }
    return std::string(words.substr(start, words.find(' ', start) - start));
}

std::string empty_file_operand(std::string_view words, const std::vector<std::string> &args)
{
    for (size_t i = 1; i < args.size(); ++i) {
        // args[0] is the command name, so operand words lag by one.
        const std::string word = operand_word(words, i - 1);
        if ((word == "FILE" || word == "DESC" || word == "CONF") && args[i].empty()) {
            return word;
        }
    }
    return "";
}

}  // namespace devcfg_tool
