// Faults on read and write (and one failed fsync or rename), for tests of code that must go on after a short transfer or an
// interrupted call: the program that links io_faults.cpp gets its read() and write(), which
// pass every call to libc unchanged until a test arms them. Armed, they act on every
// descriptor above 2 (the files the code under test opens itself), never on standard
// input, output or error.
#ifndef DEVCFG_IO_FAULTS_H
#define DEVCFG_IO_FAULTS_H

#include <cstddef>

namespace io_faults {

struct Plan {
    size_t max_bytes = 0;      // each call moves at most this many bytes (0: as asked)
    int interrupt_every = 0;   // calls 1, N+1, 2N+1... fail with EINTR, moving nothing (0: none; N >= 2)
    int fail_after = -1;       // the calls after this many fail with fail_errno (-1: none)
    int fail_errno = 0;
};

// Arms reads or writes with `plan` and clears their counts; disarm() makes all plain again.
void arm_reads(const Plan &plan);
void arm_writes(const Plan &plan);
void disarm();

// The next fsync of a descriptor above 2, or the next rename, fails with `error`, as on a
// full or failing disk. (close is the node hooks' own in the programs that link this.)
enum class Call { fsync, rename };
void fail_next(Call call, int error);

// The calls that an armed read or write got since it was armed, and the EINTRs it gave.
struct Counts {
    int calls = 0;
    int interrupted = 0;
};
Counts read_counts();
Counts write_counts();

}  // namespace io_faults

#endif  // DEVCFG_IO_FAULTS_H
