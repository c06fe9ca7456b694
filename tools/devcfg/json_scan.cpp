#include "json_scan.h"

#include "json_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace devcfg_tool {

using devcfg_base::Error;

namespace {

// {"slots": [{..., "values": [...]}]} nests four deep.
constexpr int kMaxDepth = 4;
// -2147483648 has 11; a longer number is refused before jsoncpp reads it (its own message for
// one too large for a double names neither the key nor what fits).
constexpr size_t kMaxNumber = 32;

// What jsoncpp cannot be set to refuse, refused before the text reaches it, so that what is
// read is RFC 8259 JSON and nothing more. jsoncpp 1.9.5, strict settings and all, still
// passes over comments between members and after values, numbers with leading zeros or a
// '+', raw control characters inside strings, everything after a zero byte, a byte order
// mark (in versions without "skipBom") and a \uD800 to \uDBFF not followed by a low half,
// which it joins with whatever \u follows into a character that is not in the text. And it
// gives up on nesting deeper than its stack limit by throwing, or, built without exceptions
// (as Android builds it), by aborting; a description nests four deep, so deeper text is
// refused here. The scan follows the grammar of RFC 8259 at the level of its tokens
// (strings, numbers, literals, structural characters, white space); jsoncpp then checks
// how the tokens are put together.
class Scan {
public:
    explicit Scan(std::string_view text) : text_(text) {}

    Result<> run()
    {
        int depth = 0;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == ',') {
                ++at_;
            } else if (c == '{' || c == '[') {
                if (++depth > kMaxDepth) {
                    return fail(at_, "nested deeper than a description is ({\"slots\": [{\"values\": [...]}]})");
                }
                ++at_;
            } else if (c == '}' || c == ']') {
                --depth;
                ++at_;
            } else if (c == '"') {
                if (Result<> scanned = string(); !scanned.ok()) {
                    return scanned;
                }
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                if (Result<> scanned = number(); !scanned.ok()) {
                    return scanned;
                }
            } else if (!literal()) {
                return fail(at_, not_json(at_));
            }
        }
        return {};
    }

private:
    Error fail(size_t offset, const std::string &message) const
    {
        return Error{position(Lines(text_).at(offset)) + ": " + message};
    }

    bool digit(size_t i) const { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; }

    size_t digits_from(size_t i) const
    {
        while (digit(i)) {
            ++i;
        }
        return i;
    }

    std::string not_json(size_t i) const
    {
        const unsigned char c = static_cast<unsigned char>(text_[i]);
        if (i == 0 && text_.substr(0, 3) == "\xEF\xBB\xBF") {
            return "a byte order mark (EF BB BF) is not JSON: save the description as UTF-8 without one";
        }
        if (c == '/') {
            return "a comment is not JSON";
        }
        if (c == '+') {
            return "a '+' before a number is not JSON";
        }
        if (c == '\'') {
            return "a string is written in double quotes";
        }
        char shown_byte[48];
        std::snprintf(shown_byte, sizeof(shown_byte), c > 0x20 && c < 0x7F ? "'%c' is not JSON here" : "the byte 0x%02X is not JSON here", c);
        return shown_byte;
    }

    // true, false or null, not followed by a letter or a digit.
    bool literal()
    {
        for (const std::string_view word : {"true", "false", "null"}) {
            if (text_.substr(at_, word.size()) == word) {
                const size_t next = at_ + word.size();
                if (next < text_.size() && std::isalnum(static_cast<unsigned char>(text_[next]))) {
                    return false;
                }
                at_ = next;
                return true;
            }
        }
        return false;
    }

    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?, not followed by more of a number.
    Result<> number()
    {
        const size_t start = at_;
        size_t i = at_ + (text_[at_] == '-' ? 1 : 0);
        if (!digit(i)) {
            return fail(i, "a '-' must be followed by a digit");
        }
        if (text_[i] == '0' && digit(i + 1)) {
            return fail(start, "a number with a leading zero is not JSON");
        }
        i = digits_from(i);
        if (i < text_.size() && text_[i] == '.') {
            if (!digit(i + 1)) {
                return fail(start, "a '.' in a number must be followed by a digit");
            }
            i = digits_from(i + 1);
        }
        if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
            ++i;
            i += i < text_.size() && (text_[i] == '+' || text_[i] == '-') ? 1 : 0;
            if (!digit(i)) {
                return fail(start, "an exponent must have a digit");
            }
            i = digits_from(i);
        }
        if (i < text_.size() && (text_[i] == '.' || text_[i] == 'e' || text_[i] == 'E' || text_[i] == '+' || text_[i] == '-')) {
            return fail(start, "not a JSON number");
        }
        if (i - start > kMaxNumber) {
            return fail(start, "a number of " + std::to_string(i - start) + " characters: no number of a description has more than " +
                                   std::to_string(kMaxNumber));
        }
        at_ = i;
        return {};
    }

    // The four hex digits of a \u escape at `i` (the backslash), or -1.
    long escape_code(size_t i) const
    {
        if (text_.size() - i < 6 || text_[i] != '\\' || text_[i + 1] != 'u') {
            return -1;
        }
        long code = 0;
        const auto r = std::from_chars(text_.data() + i + 2, text_.data() + i + 6, code, 16);
        return r.ec == std::errc() && r.ptr == text_.data() + i + 6 ? code : -1;
    }

    // A string: no raw control character, every surrogate half in a pair. jsoncpp checks the
    // escapes themselves.
    Result<> string()
    {
        for (size_t i = at_ + 1; i < text_.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text_[i]);
            if (c == '"') {
                at_ = i + 1;
                return {};
            }
            if (c < 0x20) {
                char message[96];
                std::snprintf(message, sizeof(message), "the control character 0x%02X is written \\u%04X inside a string", c, c);
                return fail(i, message);
            }
            if (c != '\\') {
                continue;
            }
            const long code = escape_code(i);
            if (code >= 0xD800 && code <= 0xDBFF) {
                const long low = escape_code(i + 6);
                if (low < 0xDC00 || low > 0xDFFF) {
                    return fail(i, kLoneSurrogate);
                }
                i += 11;
            } else if (code >= 0xDC00 && code <= 0xDFFF) {
                return fail(i, kLoneSurrogate);
            } else {
                ++i;  // the escaped character
            }
        }
        // No closing quote: jsoncpp says so.
        at_ = text_.size();
        return {};
    }

    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

Place Lines::at(size_t offset)
{
    offset = std::min(offset, text_.size());
    if (offset < counted_to_) {
        counted_to_ = 0;
        line_ = 1;
        line_start_ = 0;
    }
    for (; counted_to_ < offset; ++counted_to_) {
        const char c = text_[counted_to_];
        const bool crlf = c == '\r' && counted_to_ + 1 < text_.size() && text_[counted_to_ + 1] == '\n';
        if ((c == '\n' || c == '\r') && !crlf) {
            ++line_;
            line_start_ = counted_to_ + 1;
        }
    }
    return Place{line_, offset - line_start_ + 1};
}

std::string position(int line, size_t column) { return "line " + std::to_string(line) + ", column " + std::to_string(column); }

std::string position(Place p) { return position(p.line, p.column); }

Result<> scan_json(std::string_view text) { return Scan(text).run(); }

}  // namespace devcfg_tool
