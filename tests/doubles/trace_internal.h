// Shared between the trace and the fake driver; tests use device_double.h.
#ifndef DEVCFG_TEST_TRACE_INTERNAL_H
#define DEVCFG_TEST_TRACE_INTERNAL_H

#include "device_double.h"

namespace devcfg_test {

// The next free event of the trace, cleared and of the given kind; null when the trace is full
// (trace_overflowed() then reports it).
Event *next_event(EventKind kind);

// The answer for the transfer that is starting.
Response next_response();

// Forgets the node descriptors that are open.
void reset_driver();

}  // namespace devcfg_test

#endif  // DEVCFG_TEST_TRACE_INTERNAL_H
