// The CONF of `devcfg export`: the vendor's list of the slots that are published, and the KEY
// each is published under (on Android, as the property ro.vendor.devcfg.KEY).
//
//   # a comment, to the end of the line
//   name:panel_cal   panel_cal
//   3                board_rev
//
// One slot per line, by name:NAME (the one slot that holds NAME) or by number, then its KEY;
// fields, comments and blank lines as in the line format of a description. The whole CONF is
// checked before anything is fetched, and every fault is refused with its line and column.
#ifndef DEVCFG_TOOL_EXPORT_CONF_H
#define DEVCFG_TOOL_EXPORT_CONF_H

#include "result.h"
#include "slot_operand.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace devcfg_tool {

// A CONF is at most this many bytes, and lists at most one entry per slot of the area.
constexpr size_t kExportConfLimit = 16 * 1024;
constexpr size_t kExportEntryLimit = DEVCFG_SLOT_COUNT;

// A KEY: 1 to 14 bytes of letters, digits, '_', '-' and '.', with no '.' first, last or beside
// another. Each is a byte that a property name may hold, and "ro.vendor.devcfg." (17 bytes)
// and a KEY of 14 make 31 bytes, so the property's name fits the 32 bytes (with its
// terminating zero) of PROP_NAME_MAX, the bound of the readers that still use one.
constexpr size_t kExportKeyLimit = 14;

struct ExportEntry {
    SlotOperand slot;  // by number, or by_name with the name still to be found
    std::string key;
    size_t line = 0;
};

struct ExportConf {
    std::vector<ExportEntry> entries;  // in the order of the CONF
};

// Parses a CONF of up to kExportConfLimit bytes; `text` may be longer by a byte, which is
// refused at the line and column where it starts. Fails with "line L, column C: " and what is
// wrong: a line that is not SLOT KEY, a SLOT that is neither 0..31 nor name:NAME (a NAME of 1
// to 14 bytes without a zero byte), a quoted or invalid KEY, a KEY or a slot given twice, more
// than kExportEntryLimit entries.
Result<ExportConf> parse_export_conf(std::string_view text);

// Fails with what makes `key` no KEY, the offset (from 0) of the byte at fault in `*at`.
Result<> check_export_key(std::string_view key, size_t *at);

}  // namespace devcfg_tool

#endif
