// The tool's own lines on standard error, and how outside text is shown in them. Every
// "devcfg: " line goes through say(); names, values and paths that came from the command line,
// a file or the device are shown with printable() or shown(), so that no byte of them can
// drive the terminal or start a line of its own, and a long one is cut.
#ifndef DEVCFG_TOOL_MESSAGES_H
#define DEVCFG_TOOL_MESSAGES_H

#include "printable.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace devcfg_tool {

// The text with every byte outside printable ASCII as \xHH (printable.h).
using printable_text::printable;

// A field of input as a message shows it: printable, and when it is longer than
// kShownFieldBytes, its first kShownFieldBytes bytes, "..." and its length.
constexpr size_t kShownFieldBytes = 40;
std::string shown(std::string_view field);

// The items as a message lists them: "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string> &items);

// "devcfg: MESSAGE" and a newline on standard error, the message made printable.
void say(std::string_view message);

}  // namespace devcfg_tool

#endif
