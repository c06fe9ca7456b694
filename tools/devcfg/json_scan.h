// The text of a JSON description at the level of its tokens: the RFC 8259 scan that goes
// before jsoncpp reads it (desc_json.cpp), and the lines and columns that every message of
// either names.
#ifndef DEVCFG_TOOL_JSON_SCAN_H
#define DEVCFG_TOOL_JSON_SCAN_H

#include "result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace devcfg_tool {

using devcfg_base::Result;

struct Place {
    int line;
    size_t column;
};

// Lines and columns (from 1) of byte offsets, lines ending the way jsoncpp ends them ("\r\n",
// "\r" or "\n"), so that its errors and these agree. Offsets are asked for mostly in ascending
// order (each slot records its line), so the count goes on from the last one instead of
// starting again: a long description stays linear.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}

    // The line and column of the byte at `offset` (at most the end of the text).
    Place at(size_t offset);

private:
    std::string_view text_;
    size_t counted_to_ = 0;
    int line_ = 1;           // the line that holds counted_to_
    size_t line_start_ = 0;  // the offset where it starts
};

// "line L, column C".
std::string position(int line, size_t column);
std::string position(Place p);

// Fails, naming the line and column, for what jsoncpp cannot be set to refuse (json_scan.cpp
// lists it), so that what it reads is RFC 8259 JSON and nothing more, nested no deeper than a
// description.
Result<> scan_json(std::string_view text);

}  // namespace devcfg_tool

#endif
