// The JSON form of a description: what `decode --json` prints, read back.
//
//   {"slots": [{"slot": 3, "state": "ok", "result": 3, "name": "abc", "count": 3,
//               "values": [1, -2, 258]}, ...]}
//
// "slot" is required. "values" (default []), "name" (default "") and "count" (default: the
// number of values, 0 to 255) build the block as a slot write would. "state" (default "ok")
// and "result", when given, must be what a slot read makes of the block built: "ok" needs at
// least one value, "no entry 0" none, "empty" stands for 64 zero bytes (with no name, count or
// values); "checksum mismatch" and "bad header" cannot be built. Slots not listed are empty.
// In strings, \u0000 to \u00FF stand for one byte each (decode writes every byte outside
// printable ASCII that way); other bytes are taken as they are.
//
// The parser follows this one shape, so its depth is fixed; unknown or repeated keys, other
// JSON types and numbers that are not integers are errors.
#include "description.h"
#include "slot_view.h"

#include <algorithm>

namespace devcfg_tool {

namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The line, from 1, of the position `at` in the text. Positions are asked for mostly in
    // ascending order (each slot records its line), so the count goes on from the last one
    // instead of starting again: a long description stays linear.
    int line_of(size_t at)
    {
        at = std::min(at, text_.size());
        if (at < counted_to_) {
            counted_to_ = 0;
            newlines_ = 0;
        }
        newlines_ += static_cast<int>(std::count(text_.begin() + counted_to_, text_.begin() + at, '\n'));
        counted_to_ = at;
        return 1 + newlines_;
    }

    // Keeps the first error: the line and column of `at`, then the message. Returns false.
    bool fail(size_t at, const std::string &message)
    {
        if (error_.empty()) {
            at = std::min(at, text_.size());
            const size_t newline = at == 0 ? std::string_view::npos : text_.rfind('\n', at - 1);
            const size_t column = newline == std::string_view::npos ? at + 1 : at - newline;
            const int line = line_of(at);
            error_ = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
        }
        return false;
    }
    const std::string &error() const { return error_; }

    size_t pos() const { return pos_; }

    void skip_space()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // Skips white space, then takes `c` if it comes next.
    bool take(char c)
    {
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool expect(char c, const char *what)
    {
        return take(c) || fail(pos_, std::string("expected ") + what);
    }

    bool at_end()
    {
        skip_space();
        return pos_ == text_.size();
    }

    bool string(std::string *out)
    {
        if (!take('"')) {
            return fail(pos_, "expected a string");
        }
        out->clear();
        while (true) {
            if (pos_ == text_.size()) {
                return fail(pos_, "the string has no closing '\"'");
            }
            const unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) {
                return fail(pos_, "a control character inside a string (write it as \\u00XX)");
            }
            if (c != '\\') {
                *out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            if (!escape(out)) {
                return false;
            }
        }
    }

    // An integer: optional '-', decimal digits. Fractions and exponents are refused.
    bool integer(long long *out)
    {
        skip_space();
        const size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-') {
            ++pos_;
        }
        size_t digits = 0;
        long long magnitude = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            if (digits < 18) {
                magnitude = magnitude * 10 + (text_[pos_] - '0');
            }
            ++digits;
            ++pos_;
        }
        if (digits == 0) {
            return fail(start, "expected an integer");
        }
        if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
            return fail(start, "expected an integer, not a fraction or an exponent");
        }
        if (digits >= 18) {
            magnitude = 1LL << 62;  // beyond every range the description allows
        }
        *out = text_[start] == '-' ? -magnitude : magnitude;
        return true;
    }

    std::string_view token_from(size_t start) const { return text_.substr(start, pos_ - start); }

private:
    bool escape(std::string *out)
    {
        const size_t start = pos_;
        if (pos_ + 1 == text_.size()) {
            return fail(start, "the string has no closing '\"'");
        }
        const char e = text_[pos_ + 1];
        pos_ += 2;
        switch (e) {
        case '"': *out += '"'; return true;
        case '\\': *out += '\\'; return true;
        case '/': *out += '/'; return true;
        case 'b': *out += '\b'; return true;
        case 'f': *out += '\f'; return true;
        case 'n': *out += '\n'; return true;
        case 'r': *out += '\r'; return true;
        case 't': *out += '\t'; return true;
        case 'u': break;
        default: return fail(start, "unknown escape in a string");
        }
        unsigned code = 0;
        for (int i = 0; i < 4; ++i, ++pos_) {
            const char c = pos_ < text_.size() ? text_[pos_] : '\0';
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) {
                return fail(start, "\\u needs four hexadecimal digits");
            }
            code = code * 16 + static_cast<unsigned>(d);
        }
        if (code > 0xFF) {
            return fail(start, "\\u" + std::string(text_.substr(start + 2, 4)) +
                                   " is not a byte (a name holds bytes, \\u0000 to \\u00FF)");
        }
        *out += static_cast<char>(code);
        return true;
    }

    std::string_view text_;
    size_t pos_ = 0;
    std::string error_;
    size_t counted_to_ = 0;  // line_of has counted the newlines before this position
    int newlines_ = 0;
};

// "key": value pairs of an object, each key at most once, each known to `member`.
template <typename Member>
bool object(Reader &r, const std::string &path, const char *const *keys, Member member)
{
    if (!r.expect('{', path.empty() ? "'{'" : ("an object for " + path).c_str())) {
        return false;
    }
    std::vector<std::string> seen;
    if (r.take('}')) {
        return true;
    }
    do {
        r.skip_space();
        const size_t at = r.pos();
        std::string key;
        if (!r.string(&key) || !r.expect(':', "':'")) {
            return false;
        }
        const std::string where = path.empty() ? key : path + "." + key;
        bool known = false;
        for (const char *const *k = keys; *k != nullptr; ++k) {
            known = known || key == *k;
        }
        if (!known) {
            return r.fail(at, "unknown key " + where);
        }
        for (const std::string &s : seen) {
            if (s == key) {
                return r.fail(at, where + " is given twice");
            }
        }
        seen.push_back(key);
        if (!member(key, where)) {
            return false;
        }
    } while (r.take(','));
    return r.expect('}', "',' or '}'");
}

// An array of `element`s.
template <typename Element>
bool array(Reader &r, const std::string &path, Element element)
{
    if (!r.expect('[', ("an array for " + path).c_str())) {
        return false;
    }
    if (r.take(']')) {
        return true;
    }
    int index = 0;
    do {
        if (!element(path + "[" + std::to_string(index++) + "]")) {
            return false;
        }
    } while (r.take(','));
    return r.expect(']', "',' or ']'");
}

// An integer from `low` to `high`.
bool bounded(Reader &r, const std::string &where, long long low, long long high, const char *what, long long *out)
{
    r.skip_space();
    const size_t at = r.pos();
    if (!r.integer(out)) {
        return false;
    }
    if (*out < low || *out > high) {
        return r.fail(at, where + ": " + std::string(r.token_from(at)) + " is not " + what);
    }
    return true;
}

const char *const kTopKeys[] = {"slots", nullptr};
const char *const kSlotKeys[] = {"slot", "state", "result", "name", "count", "values", nullptr};

bool slot_object(Reader &r, const std::string &path, AreaDescription *out)
{
    r.skip_space();
    const size_t start = r.pos();
    long long slot = -1;
    long long result = 0;
    long long count = -1;
    bool has_result = false;
    SlotState state = SlotState::ok;
    size_t state_at = 0;
    SlotDescription s;
    const bool parsed = object(r, path, kSlotKeys, [&](const std::string &key, const std::string &where) {
        r.skip_space();
        const size_t at = r.pos();
        if (key == "slot") {
            return bounded(r, where, 0, DEVCFG_SLOT_COUNT - 1, "a slot from 0 to 31", &slot);
        }
        if (key == "result") {
            has_result = true;
            return bounded(r, where, INT32_MIN, INT32_MAX, "a result", &result);
        }
        if (key == "count") {
            return bounded(r, where, 0, 255, "a count byte (0 to 255)", &count);
        }
        if (key == "values") {
            return array(r, where, [&](const std::string &element) {
                r.skip_space();
                const size_t value_at = r.pos();
                long long v = 0;
                if (!bounded(r, element, INT32_MIN, INT32_MAX, "a signed 32-bit integer", &v)) {
                    return false;
                }
                s.values.push_back(static_cast<int>(v));
                const std::string problem = value_count_problem(s.values.size());
                return problem.empty() || r.fail(value_at, where + ": " + problem);
            });
        }
        std::string text;
        if (!r.string(&text)) {
            return false;
        }
        if (key == "name") {
            const std::string problem = name_problem(text);
            s.name = text;
            return problem.empty() || r.fail(at, where + ": " + problem);
        }
        state_at = at;
        return state_from_name(text, &state) ||
               r.fail(at, where + ": \"" + text + "\" is not a state (ok, empty, checksum mismatch, bad header, no entry 0)");
    });
    if (!parsed) {
        return false;
    }
    if (slot < 0) {
        return r.fail(start, path + ": the key \"slot\" is missing");
    }
    s.count = count >= 0 ? static_cast<int>(count) : static_cast<int>(s.values.size());
    s.empty = state == SlotState::empty;
    if (s.empty && (!s.name.empty() || s.count != 0 || !s.values.empty())) {
        return r.fail(state_at, path + ": an empty slot has no name, count or values");
    }
    // What a slot read makes of the block built must be what the description says.
    s.given = true;
    uint8_t block[DEVCFG_BLOCK_SIZE];
    build_block(s, block);
    const SlotView built = view_slot(block);
    if (built.state != state) {
        return r.fail(state_at ? state_at : start,
                      path + ": the block built is \"" + state_name(built.state) + "\", not \"" + state_name(state) + "\"" +
                          (state == SlotState::ok && s.values.empty() ? " (give at least one value, or the state \"empty\")" : ""));
    }
    if (has_result && built.result != result) {
        return r.fail(start, path + ": a slot read of the block built returns " + std::to_string(built.result) + ", not " +
                                 std::to_string(result));
    }
    s.line = r.line_of(start);
    const std::string problem = add_slot(out, static_cast<int>(slot), std::move(s));
    return problem.empty() || r.fail(start, path + ": " + problem);
}

}  // namespace

bool parse_json_description(std::string_view text, AreaDescription *out, std::string *error)
{
    *out = AreaDescription{};
    Reader r(text);
    bool has_slots = false;
    const bool parsed = object(r, "", kTopKeys, [&](const std::string &, const std::string &where) {
        has_slots = true;
        return array(r, where, [&](const std::string &element) { return slot_object(r, element, out); });
    });
    if (parsed && !has_slots) {
        r.fail(0, "the key \"slots\" is missing");
    } else if (parsed && !r.at_end()) {
        r.fail(r.pos(), "text after the end of the description");
    }
    if (!r.error().empty()) {
        *error = r.error();
        return false;
    }
    return true;
}

}  // namespace devcfg_tool
