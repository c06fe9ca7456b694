// The line format of a description, for people:
//
//   # a comment, to the end of the line
//   SLOT NAME VALUE...
//
// one slot per line, fields separated by spaces or tabs; a slot that no line names is empty.
// NAME is a word without white space, '"' or '#', or a quoted text in which \" \\ and \xHH
// stand for one byte each. 1 to 7 VALUEs, each a signed 32-bit integer; the count byte is the
// number of values, as a slot write makes it.
#include "description.h"
#include "messages.h"

#include <cctype>

namespace devcfg_tool {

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

struct Field {
    std::string text;
    size_t column;  // 1-based
};

// Splits one line into fields. Returns an error text (without the position of the line).
std::string split_fields(std::string_view line, std::vector<Field> *fields, size_t *error_column)
{
    size_t i = 0;
    while (true) {
        while (i < line.size() && is_blank(line[i])) {
            ++i;
        }
        if (i == line.size() || line[i] == '#') {
            return "";
        }
        Field f{"", i + 1};
        if (line[i] != '"') {
            while (i < line.size() && !is_blank(line[i]) && line[i] != '#') {
                if (line[i] == '"') {
                    *error_column = i + 1;
                    return "a '\"' inside a word (quote the whole name)";
                }
                f.text += line[i++];
            }
            fields->push_back(f);
            continue;
        }
        ++i;  // the opening quote
        while (true) {
            if (i == line.size()) {
                *error_column = f.column;
                return "the quoted text has no closing '\"'";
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
                *error_column = i + 1;
                return "unknown escape (use \\\", \\\\ or \\xHH)";
            }
        }
        if (i < line.size() && !is_blank(line[i]) && line[i] != '#') {
            *error_column = i + 1;
            return "a space must follow the quoted text";
        }
        fields->push_back(f);
    }
}

std::string at(size_t line, size_t column, const std::string &message)
{
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
}

}  // namespace

bool parse_line_description(std::string_view text, AreaDescription *out, std::string *error)
{
    *out = AreaDescription{};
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

        std::vector<Field> fields;
        size_t column = 0;
        std::string problem = split_fields(line, &fields, &column);
        if (!problem.empty()) {
            *error = at(line_number, column, problem);
            return false;
        }
        if (fields.empty()) {
            continue;
        }
        int slot = 0;
        problem = slot_problem(fields[0].text, &slot);
        if (problem.empty() && fields.size() < 3) {
            column = fields.back().column + fields.back().text.size();
            problem = fields.size() == 1 ? "expected SLOT NAME VALUE..." : "a slot needs at least one VALUE (a slot no line names is empty)";
        } else if (!problem.empty()) {
            column = fields[0].column;
        }
        if (problem.empty() && !(problem = name_problem(fields[1].text)).empty()) {
            column = fields[1].column;
        }
        if (problem.empty() && !(problem = value_count_problem(fields.size() - 2)).empty()) {
            column = fields[2 + DEVCFG_MAX_INTPARAMS].column;
        }
        SlotDescription s;
        for (size_t i = 2; problem.empty() && i < fields.size(); ++i) {
            int32_t v = 0;
            if (!parse_int32(fields[i].text, &v)) {
                problem = "value '" + shown(fields[i].text) + "' is not a signed 32-bit integer";
                column = fields[i].column;
            }
            s.values.push_back(v);
        }
        if (problem.empty()) {
            s.name = fields[1].text;
            s.count = static_cast<int>(s.values.size());
            s.line = static_cast<int>(line_number);
            column = fields[0].column;
            problem = add_slot(out, slot, std::move(s));
        }
        if (!problem.empty()) {
            *error = at(line_number, column, problem);
            return false;
        }
    }
    return true;
}

}  // namespace devcfg_tool
