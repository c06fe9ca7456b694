// Outside bytes (names, values, paths, environment variables, lines read from a device) as the
// tools' messages and documents show them: one escaper, whose variants differ in the quote and
// backslash they escape, the form of a byte code and whether a long text is cut.
#ifndef DEVCFG_PRINTABLE_H
#define DEVCFG_PRINTABLE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace printable_text {

// How a byte that is not shown as it is gets written: \xHH, or \u00HH as in JSON.
enum class ByteCode { hex, unicode };

struct Escaping {
    // Printable bytes written with a backslash before them ('"' and '\' in quoted text).
    std::string_view backslashed;
    // Printable bytes written as codes all the same ('=' and '\' in a field cut at '=').
    std::string_view coded;
    ByteCode code = ByteCode::hex;
    // A longer text is cut to its first `shown_bytes` bytes, then "... (N bytes)".
    size_t shown_bytes = std::string_view::npos;
};

// The shown_bytes of a text shown whole.
constexpr size_t kWhole = std::string_view::npos;

// The text with printable ASCII as it is, except the bytes `how` names, and every other byte as
// a code: the control bytes (ESC among them), DEL, and every byte from 0x80 up (the C1
// controls, raw or in their UTF-8 form, among them), so that no byte of it can drive the
// terminal or start a line of its own.
std::string escaped(std::string_view text, const Escaping &how);

// The text with every byte outside printable ASCII, and the bytes of `also`, as \xHH.
std::string printable(std::string_view text, std::string_view also = {});

}  // namespace printable_text

#endif
