// The line format of a description, for people:
//
//   # a comment, to the end of the line
//   SLOT NAME VALUE...
//
// one slot per line, fields separated by spaces or tabs; a slot that no line names is empty.
// A text without a slot line (comments and white space alone) is no description.
// NAME is a word without white space, '"' or '#', or a quoted text in which \" \\ and \xHH
// stand for one byte each. 1 to 7 VALUEs, each a signed 32-bit integer; the count byte is the
// number of values, as a slot write makes it.
#include "description.h"
#include "messages.h"

#include <cctype>

namespace devcfg_tool {

using devcfg_base::Error;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

using Field = LineField;
Error at(size_t line, size_t column, const std::string &message) { return at_line(line, column, message); }

// Splits line `number` into fields.
Result<std::vector<Field>> split_fields(std::string_view line, size_t number)
{
    std::vector<Field> fields;
    size_t i = 0;
    while (true) {
        while (i < line.size() && is_blank(line[i])) {
            ++i;
        }
        if (i == line.size() || line[i] == '#') {
            return fields;
        }
        Field f{"", i + 1, line[i] == '"'};
        if (!f.quoted) {
            while (i < line.size() && !is_blank(line[i]) && line[i] != '#') {
                if (line[i] == '"') {
                    return at(number, i + 1, "a '\"' inside a word (quote the whole name)");
                }
                f.text += line[i++];
            }
            fields.push_back(f);
            continue;
        }
        ++i;  // the opening quote
        while (true) {
            if (i == line.size()) {
                return at(number, f.column, "the quoted text has no closing '\"'");
            }
            const char c = line[i];
            if (c == '"') {
                ++i;
                break;
            }
            if (c != '\\') {
                f.text += c;
                ++i;
                continue;
            }
            const char next = i + 1 < line.size() ? line[i + 1] : '\0';
            if (next == '"' || next == '\\') {
                f.text += next;
                i += 2;
            } else if (next == 'x' && i + 3 < line.size() && hex_digit(line[i + 2]) >= 0 && hex_digit(line[i + 3]) >= 0) {
                f.text += static_cast<char>(hex_digit(line[i + 2]) * 16 + hex_digit(line[i + 3]));
                i += 4;
            } else {
                return at(number, i + 1, "unknown escape (use \\\", \\\\ or \\xHH)");
            }
        }
        if (i < line.size() && !is_blank(line[i]) && line[i] != '#') {
            return at(number, i + 1, "a space must follow the quoted text");
        }
        fields.push_back(f);
    }
}

// The slot that line `number` describes, in `fields` (at least one).
Result<> add_line(AreaDescription *out, const std::vector<Field> &fields, size_t number)
{
    const Result<int> slot = parse_slot(fields[0].text);
    if (!slot.ok()) {
        return at(number, fields[0].column, slot.error().message);
    }
    if (fields.size() < 3) {
        return at(number, fields.back().column + fields.back().text.size(),
                  fields.size() == 1 ? "expected SLOT NAME VALUE..." : "a slot needs at least one VALUE (a slot no line names is empty)");
    }
    if (Result<> name = check_name(fields[1].text); !name.ok()) {
        return at(number, fields[1].column, name.error().message);
    }
    if (Result<> count = check_value_count(fields.size() - 2); !count.ok()) {
        return at(number, fields[2 + DEVCFG_MAX_INTPARAMS].column, count.error().message);
    }
    SlotDescription s;
    for (size_t i = 2; i < fields.size(); ++i) {
        int32_t v = 0;
        if (!parse_int32(fields[i].text, &v)) {
            return at(number, fields[i].column, "value '" + shown(fields[i].text) + "' is not a signed 32-bit integer");
        }
        s.values.push_back(v);
    }
    s.name = fields[1].text;
    s.count = static_cast<int>(s.values.size());
    s.line = static_cast<int>(number);
    if (Result<> added = add_slot(out, *slot, std::move(s)); !added.ok()) {
        return at(number, fields[0].column, added.error().message);
    }
    return {};
}

}  // namespace

Error at_line(size_t line, size_t column, const std::string &message)
{
    return Error{"line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message};
}

Result<> for_each_field_line(std::string_view text, const std::function<Result<>(const std::vector<LineField> &, size_t)> &take)
{
    size_t line_number = 0;
    size_t start = 0;
    while (start < text.size()) {
        ++line_number;
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;

        const Result<std::vector<Field>> fields = split_fields(line, line_number);
        if (!fields.ok()) {
            return fields.error();
        }
        if (fields->empty()) {
            continue;
        }
        if (Result<> taken = take(*fields, line_number); !taken.ok()) {
            return taken;
        }
    }
    return {};
}

Result<AreaDescription> parse_line_description(std::string_view text)
{
    AreaDescription out;
    bool any_slot = false;
    const Result<> parsed = for_each_field_line(text, [&](const std::vector<LineField> &fields, size_t number) {
        any_slot = true;
        return add_line(&out, fields, number);
    });
    if (!parsed.ok()) {
        return parsed.error();
    }
    if (!any_slot) {
        // Such as a header left alone when the lines after it were lost: taken for an empty
        // area, it would clear every slot.
        return Error{"nothing but comments and white space, not a description (an area of empty slots is {\"slots\": []})"};
    }
    return out;
}

}  // namespace devcfg_tool
