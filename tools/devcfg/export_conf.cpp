#include "export_conf.h"

#include "description.h"
#include "messages.h"

namespace devcfg_tool {

using devcfg_base::Error;

namespace {

bool key_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

// The line and column of byte `offset` of `text`.
void position_of(std::string_view text, size_t offset, size_t *line, size_t *column)
{
    *line = 1;
    size_t start = 0;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++*line;
            start = i + 1;
        }
    }
    *column = offset - start + 1;
}

// How a message names an entry's slot: "slot 3" or "name:panel".
std::string slot_text(const SlotOperand &slot)
{
    return slot.by_name ? std::string(kNamePrefix) + "'" + shown(slot.name) + "'" : "slot " + std::to_string(slot.slot);
}

}  // namespace

Result<> check_export_key(std::string_view key, size_t *at)
{
    *at = 0;
    if (key.size() > kExportKeyLimit) {
        *at = kExportKeyLimit;
        return Error{"the KEY '" + shown(key) + "' is " + std::to_string(key.size()) + " bytes; at most " + std::to_string(kExportKeyLimit) +
                     " (ro.vendor.devcfg.KEY must fit a property name of 31 bytes)"};
    }
    for (size_t i = 0; i < key.size(); ++i) {
        *at = i;
        if (!key_byte(key[i])) {
            return Error{"the KEY '" + shown(key) + "' holds '" + printable(key.substr(i, 1)) +
                         "': a KEY is letters, digits, '_', '-' and '.' only"};
        }
        if (key[i] == '.' && (i == 0 || i + 1 == key.size() || key[i + 1] == '.')) {
            return Error{"the KEY '" + shown(key) + "' has a '.' " + (i == 0 ? "first" : i + 1 == key.size() ? "last" : "beside another") +
                         ": a property name has no empty part"};
        }
    }
    return {};
}

Result<ExportConf> parse_export_conf(std::string_view text)
{
    if (text.size() > kExportConfLimit) {
        size_t line = 0;
        size_t column = 0;
        position_of(text, kExportConfLimit, &line, &column);
        return at_line(line, column, "the CONF goes on past " + std::to_string(kExportConfLimit) + " bytes, its bound");
    }
    ExportConf out;
    const Result<> parsed = for_each_field_line(text, [&](const std::vector<LineField> &fields, size_t number) -> Result<> {
        if (fields.size() != 2) {
            const LineField &at = fields.size() > 2 ? fields[2] : fields[0];
            return at_line(number, fields.size() > 2 ? at.column : at.column + at.text.size(),
                           fields.size() > 2 ? "more than SLOT KEY on the line (a comment starts with '#')"
                                             : "expected SLOT KEY: the slot (0..31 or name:NAME), then the KEY it is published under");
        }
        if (out.entries.size() == kExportEntryLimit) {
            return at_line(number, fields[0].column, "more than " + std::to_string(kExportEntryLimit) + " entries (one per slot at most)");
        }
        ExportEntry entry;
        entry.line = number;
        Result<SlotOperand> slot = parse_slot_operand(fields[0].text);
        if (!slot.ok()) {
            return at_line(number, fields[0].column, slot.error().message);
        }
        if (Result<> name = check_name(slot->name); slot->by_name && !name.ok()) {
            return at_line(number, fields[0].column, name.error().message);
        }
        entry.slot = *slot;
        const LineField &key = fields[1];
        if (key.quoted) {
            return at_line(number, key.column, "a KEY is a word, never quoted");
        }
        size_t bad = 0;
        if (Result<> fit = check_export_key(key.text, &bad); !fit.ok()) {
            return at_line(number, key.column + bad, fit.error().message);
        }
        entry.key = key.text;
        for (const ExportEntry &earlier : out.entries) {
            if (earlier.key == entry.key) {
                return at_line(number, key.column, "the KEY '" + entry.key + "' is given on line " + std::to_string(earlier.line) + " already");
            }
            const bool same = earlier.slot.by_name == entry.slot.by_name &&
                              (entry.slot.by_name ? earlier.slot.name == entry.slot.name : earlier.slot.slot == entry.slot.slot);
            if (same) {
                return at_line(number, fields[0].column, slot_text(entry.slot) + " is listed on line " + std::to_string(earlier.line) + " already");
            }
        }
        out.entries.push_back(std::move(entry));
        return {};
    });
    if (!parsed.ok()) {
        return parsed.error();
    }
    if (out.entries.empty()) {
        return at_line(1, 1, "the CONF lists no slot (nothing to export)");
    }
    return out;
}

}  // namespace devcfg_tool
