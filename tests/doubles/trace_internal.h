// What the trace offers the fake driver; tests use device_double.h.
#ifndef DEVCFG_TEST_TRACE_INTERNAL_H
#define DEVCFG_TEST_TRACE_INTERNAL_H

#include "device_double.h"

#include <cstring>

namespace devcfg_test {

// Copies zero-terminated `text` (null reads as empty) into `field`, cut to fit and terminated.
template <size_t N>
void copy_text(char (&field)[N], const char *text)
{
    size_t length = 0;
    if (text != nullptr) {
        length = strnlen(text, N - 1);
        std::memcpy(field, text, length);
    }
    field[length] = '\0';
}

// The next free event of the trace, cleared and of the given kind; null when the trace is full
// (trace_overflowed() then reports it).
Event *next_event(EventKind kind);

// Makes trace_overflowed() report that a fixed-size store of the double ran full.
void mark_overflow();

// Empties the trace. (The log capture needs no installing: it is liblog's __android_log_print
// in every program that links the double, and records every priority.)
void reset_trace();

}  // namespace devcfg_test

#endif  // DEVCFG_TEST_TRACE_INTERNAL_H
