// Counts the heap allocations of the test executable while counting is on: malloc, calloc,
// realloc and the aligned allocators, and so also operator new, which ends in malloc.
#ifndef DEVCFG_TEST_ALLOC_COUNTER_H
#define DEVCFG_TEST_ALLOC_COUNTER_H

namespace devcfg_test {

void start_counting_allocations();

// Stops counting; returns the number of allocations since the start.
long stop_counting_allocations();

}  // namespace devcfg_test

#endif  // DEVCFG_TEST_ALLOC_COUNTER_H
