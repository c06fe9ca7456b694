// The JSON form of a description: what `decode --json` prints, read back with jsoncpp.
//
//   {"slots": [{"slot": 3, "state": "ok", "result": 3, "name": "abc", "count": 3,
//               "values": [1, -2, 258]}, ...]}
//
// "slot" is required. "values" (default []), "name" (default "") and "count" (default: the
// number of values, 0 to 255) build the block as a slot write would. "state" (default "ok")
// and "result", when given, must be what a slot read makes of the block built: "ok" needs at
// least one value, "no entry 0" none, "empty" stands for 64 zero bytes (with no name, count or
// values); "checksum mismatch" and "bad header" cannot be built. Slots not listed are empty.
// A name's characters are its bytes, one each, U+0000 to U+00FF (json_text.h).
//
// The text is standard JSON (RFC 8259) and nothing more: a scan of its tokens (json_scan.h) refuses
// what jsoncpp's strict settings let through, then jsoncpp reads it, refusing trailing commas,
// repeated keys and text after the end. Unknown keys, other JSON types and numbers with a
// fraction or an exponent are errors. Every error names the line and column (counted in bytes from 1, as
// jsoncpp counts them) and, past the syntax, the key.
#include "description.h"
#include "json_scan.h"
#include "json_text.h"
#include "messages.h"
#include "slot_view.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace devcfg_tool {

using devcfg_base::Error;

namespace {

// jsoncpp's message, which may quote a long stretch of the input: its start and its end.
std::string shown_message(std::string_view message)
{
    constexpr size_t kHead = 60;
    constexpr size_t kTail = 30;
    return message.size() <= kHead + kTail ? std::string(message)
                                           : std::string(message.substr(0, kHead)) + " ... " + std::string(message.substr(message.size() - kTail));
}

// jsoncpp's first error, "* Line L, Column C\n  MESSAGE\n[See Line L, Column C for detail.\n]",
// as one line: "line L, column C: MESSAGE (see line L, column C)".
std::string syntax_error(const std::string &errors)
{
    int line = 0;
    int column = 0;
    const size_t first_end = errors.find('\n');
    const size_t message_start = first_end == std::string::npos ? first_end : errors.find_first_not_of(' ', first_end + 1);
    if (std::sscanf(errors.c_str(), "* Line %d, Column %d", &line, &column) != 2 || message_start == std::string::npos) {
        std::string flat = errors;
        std::replace(flat.begin(), flat.end(), '\n', ' ');
        return "not JSON: " + flat;
    }
    const size_t message_end = errors.find('\n', message_start);
    std::string out = position(line, static_cast<size_t>(column)) + ": " + shown_message(std::string_view(errors).substr(message_start, message_end - message_start));
    int see_line = 0;
    int see_column = 0;
    if (message_end != std::string::npos &&
        std::sscanf(errors.c_str() + message_end + 1, "See Line %d, Column %d", &see_line, &see_column) == 2) {
        out += " (see " + position(see_line, static_cast<size_t>(see_column)) + ")";
    }
    return out;
}

const char *type_name(const Json::Value &v)
{
    switch (v.type()) {
    case Json::nullValue: return "null";
    case Json::intValue:
    case Json::uintValue: return "an integer";
    case Json::realValue: return "a number with a fraction or an exponent";
    case Json::stringValue: return "a string";
    case Json::booleanValue: return "a boolean";
    case Json::arrayValue: return "an array";
    case Json::objectValue: return "an object";
    }
    return "a value";
}

struct Member {
    std::string key;
    const Json::Value *value;
};

// The checks of one parsed text; each fails naming the line and column of the value.
class Checker {
public:
    explicit Checker(std::string_view text) : text_(text), lines_(text) {}

    Error fail(const Json::Value &at, const std::string &message) { return Error{position(lines_.at(offset(at))) + ": " + message}; }

    int line_of(const Json::Value &v) { return lines_.at(offset(v)).line; }

    // The source text of a value, for messages.
    std::string source(const Json::Value &v) const
    {
        const size_t start = offset(v);
        const size_t limit = static_cast<size_t>(std::max<ptrdiff_t>(0, v.getOffsetLimit()));
        return start < limit && limit <= text_.size() ? std::string(text_.substr(start, limit - start)) : "";
    }

    Result<> expect(const Json::Value &v, Json::ValueType type, const std::string &where, const char *what)
    {
        if (v.type() != type) {
            return fail(v, where + ": expected " + what + ", not " + type_name(v));
        }
        return {};
    }

    // An integer from `low` to `high`.
    Result<long long> integer(const Json::Value &v, const std::string &where, long long low, long long high, const char *what)
    {
        // jsoncpp reads an integer beyond 64 bits as a real: its text tells it apart.
        const bool digits_only = v.type() == Json::realValue && source(v).find_first_of(".eE") == std::string::npos;
        if (v.type() != Json::intValue && v.type() != Json::uintValue && !digits_only) {
            return fail(v, where + ": expected " + what + ", not " + type_name(v));
        }
        if (!v.isInt64() || v.asInt64() < low || v.asInt64() > high) {
            return fail(v, where + ": " + shown(source(v)) + " is not " + what);
        }
        return static_cast<long long>(v.asInt64());
    }

    // The members of an object in the order the text gives them (jsoncpp keeps them sorted by
    // key), each one of `keys`.
    Result<std::vector<Member>> members(const Json::Value &object, const std::string &path, const char *const *keys)
    {
        std::vector<Member> out;
        for (auto it = object.begin(); it != object.end(); ++it) {
            out.push_back(Member{it.name(), &*it});
        }
        std::sort(out.begin(), out.end(),
                  [](const Member &a, const Member &b) { return a.value->getOffsetStart() < b.value->getOffsetStart(); });
        for (const Member &m : out) {
            bool known = false;
            for (const char *const *k = keys; *k != nullptr; ++k) {
                known = known || m.key == *k;
            }
            if (!known) {
                return fail(*m.value, "unknown key " + (path.empty() ? "" : path + ".") + shown(m.key));
            }
        }
        return out;
    }

private:
    static size_t offset(const Json::Value &v) { return static_cast<size_t>(std::max<ptrdiff_t>(0, v.getOffsetStart())); }

    std::string_view text_;
    Lines lines_;
};

const char *const kTopKeys[] = {"slots", nullptr};
const char *const kSlotKeys[] = {"slot", "state", "result", "name", "count", "values", nullptr};

// The bytes of a name, from its string `v`.
Result<std::string> name_value(Checker &c, const Json::Value &v, const std::string &where)
{
    if (Result<> fits = c.expect(v, Json::stringValue, where, "a string"); !fits.ok()) {
        return fits.error();
    }
    Result<std::string> bytes = json_string_bytes(v.asString());
    if (!bytes.ok()) {
        return c.fail(v, where + ": " + bytes.error().message);
    }
    if (Result<> fits = check_name(*bytes); !fits.ok()) {
        return c.fail(v, where + ": " + fits.error().message);
    }
    return bytes;
}

// The values of an array `v`: 1 to 7 signed 32-bit integers.
Result<std::vector<int>> values_value(Checker &c, const Json::Value &v, const std::string &where)
{
    if (Result<> fits = c.expect(v, Json::arrayValue, where, "an array"); !fits.ok()) {
        return fits.error();
    }
    std::vector<int> values;
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        const Result<long long> value = c.integer(v[i], where + "[" + std::to_string(i) + "]", INT32_MIN, INT32_MAX, "a signed 32-bit integer");
        if (!value.ok()) {
            return value.error();
        }
        if (Result<> fits = check_value_count(i + 1); !fits.ok()) {
            return c.fail(v[i], where + ": " + fits.error().message);
        }
        values.push_back(static_cast<int>(*value));
    }
    return values;
}

// The state a string `v` names.
Result<SlotState> state_value(Checker &c, const Json::Value &v, const std::string &where)
{
    if (Result<> fits = c.expect(v, Json::stringValue, where, "a string"); !fits.ok()) {
        return fits.error();
    }
    SlotState state = SlotState::ok;
    if (!state_from_name(v.asString(), &state)) {
        return c.fail(v, where + ": " + shown(json_string(v.asString())) + " is not a state (ok, empty, checksum mismatch, bad header, no entry 0)");
    }
    return state;
}

// What the members of a slot object give.
struct SlotMembers {
    long long slot = -1;
    long long result = 0;
    bool has_result = false;
    long long count = -1;
    SlotState state = SlotState::ok;
    const Json::Value *state_at = nullptr;
    SlotDescription s;
};

// `got`'s value into `*to`, or its failure.
template <typename T>
Result<> put(Result<T> got, T *to)
{
    if (!got.ok()) {
        return got.error();
    }
    *to = std::move(*got);
    return {};
}

Result<> slot_member(Checker &c, const Member &m, const std::string &path, SlotMembers *out)
{
    const std::string &key = m.key;
    const Json::Value &v = *m.value;
    const std::string where = path + "." + key;
    if (key == "slot") {
        return put(c.integer(v, where, 0, DEVCFG_SLOT_COUNT - 1, "a slot from 0 to 31"), &out->slot);
    }
    if (key == "result") {
        out->has_result = true;
        return put(c.integer(v, where, INT32_MIN, INT32_MAX, "a result"), &out->result);
    }
    if (key == "count") {
        return put(c.integer(v, where, 0, 255, "a count byte (0 to 255)"), &out->count);
    }
    if (key == "values") {
        return put(values_value(c, v, where), &out->s.values);
    }
    if (key == "name") {
        return put(name_value(c, v, where), &out->s.name);
    }
    out->state_at = &v;  // "state"
    return put(state_value(c, v, where), &out->state);
}

Result<> slot_object(Checker &c, const Json::Value &object, const std::string &path, AreaDescription *out)
{
    if (Result<> fits = c.expect(object, Json::objectValue, path, "an object"); !fits.ok()) {
        return fits;
    }
    const Result<std::vector<Member>> members = c.members(object, path, kSlotKeys);
    if (!members.ok()) {
        return members.error();
    }
    SlotMembers given;
    for (const Member &m : *members) {
        if (Result<> taken = slot_member(c, m, path, &given); !taken.ok()) {
            return taken;
        }
    }
    if (given.slot < 0) {
        return c.fail(object, path + ": the key \"slot\" is missing");
    }
    SlotDescription &s = given.s;
    const SlotState state = given.state;
    s.count = given.count >= 0 ? static_cast<int>(given.count) : static_cast<int>(s.values.size());
    s.empty = state == SlotState::empty;
    const Json::Value &state_at = given.state_at != nullptr ? *given.state_at : object;
    if (s.empty && (!s.name.empty() || s.count != 0 || !s.values.empty())) {
        return c.fail(state_at, path + ": an empty slot has no name, count or values");
    }
    // What a slot read makes of the block built must be what the description says.
    s.given = true;
    uint8_t block[DEVCFG_BLOCK_SIZE];
    build_block(s, block);
    const SlotView built = view_slot(block);
    if (built.state != state) {
        return c.fail(state_at, path + ": the block built is \"" + state_name(built.state) + "\", not \"" + state_name(state) + "\"" +
                                    (state == SlotState::ok && s.values.empty() ? " (give at least one value, or the state \"empty\")" : ""));
    }
    if (given.has_result && built.result != given.result) {
        return c.fail(object, path + ": a slot read of the block built returns " + std::to_string(built.result) + ", not " +
                                  std::to_string(given.result));
    }
    s.line = c.line_of(object);
    if (Result<> added = add_slot(out, static_cast<int>(given.slot), std::move(s)); !added.ok()) {
        return c.fail(object, path + ": " + added.error().message);
    }
    return {};
}

Result<AreaDescription> description(Checker &c, const Json::Value &root)
{
    if (Result<> fits = c.expect(root, Json::objectValue, "the description", "an object {\"slots\": [...]}"); !fits.ok()) {
        return fits.error();
    }
    const Result<std::vector<Member>> members = c.members(root, "", kTopKeys);
    if (!members.ok()) {
        return members.error();
    }
    if (members->empty()) {
        return c.fail(root, "the key \"slots\" is missing");
    }
    const Json::Value &slots = *(*members)[0].value;
    if (Result<> fits = c.expect(slots, Json::arrayValue, "slots", "an array"); !fits.ok()) {
        return fits.error();
    }
    AreaDescription out;
    for (Json::ArrayIndex i = 0; i < slots.size(); ++i) {
        if (Result<> added = slot_object(c, slots[i], "slots[" + std::to_string(i) + "]", &out); !added.ok()) {
            return added.error();
        }
    }
    return out;
}

}  // namespace

Result<AreaDescription> parse_json_description(std::string_view text)
{
    if (Result<> scanned = scan_json(text); !scanned.ok()) {
        return scanned.error();
    }
    // One reader serves every parse (it keeps no state from one to the next).
    static const std::unique_ptr<Json::CharReader> reader = [] {
        Json::CharReaderBuilder builder;
        // No comments, trailing commas, special floats, numeric keys or single quotes; a
        // repeated key and text after the end are errors.
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        builder["collectComments"] = false;
        // strictMode skips a byte order mark; it is no JSON (scan_json refuses it first).
        builder["skipBom"] = false;
        // Deeper text never gets here (scan_json); the limit is the parser's own guard.
        builder["stackLimit"] = 16;
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    Json::Value root;
    std::string errors;
#if defined(__cpp_exceptions)
    try {
#endif
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
            return Error{syntax_error(errors)};
        }
        Checker c(text);
        return description(c, root);
#if defined(__cpp_exceptions)
    } catch (const std::exception &e) {
        // jsoncpp throws for what it cannot go on with (its stack limit, memory). A build
        // without exceptions (Android's default) cannot catch: there the scan above is what
        // keeps every input inside the parser's limits.
        return Error{std::string("not read: ") + e.what()};
    }
#endif
}

}  // namespace devcfg_tool
