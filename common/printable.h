// Outside text (names, values, paths, environment variables) as the tools' messages show it.
#ifndef DEVCFG_PRINTABLE_H
#define DEVCFG_PRINTABLE_H

#include <string>
#include <string_view>

namespace printable_text {

// The text with every byte outside printable ASCII as \xHH: the control bytes (ESC among them),
// DEL, and every byte from 0x80 up (the C1 controls, raw or in their UTF-8 form, among them),
// so that no byte of it can drive the terminal or start a line of its own; the bytes of `also`
// as \xHH too.
std::string printable(std::string_view text, std::string_view also = {});

}  // namespace printable_text

#endif
