// What the library's calls cost on this machine, without the device, and how much of a slot
// operation is the library's own work. In the CMake build the slot operations are those of
// libcfgdevparam.so, as a caller loads it; the fake control driver and the log capture of the
// tests stand in for the node and the log daemon.
//
// Each slot operation runs beside its floor: what any implementation of the operation must do
// here, and nothing else (slot_sides.cpp); the pairs are timed in rounds (slot_pairs.cpp). The
// program prints a table of them, then:
//   read/floor = R          (7 values, slot 0)
//   write/floor = W
//   read own 7-1 = D ns     (the library's own work with 7 values less that with 1, slot 0)
//   write own 7-1 = E ns
// Before the pairs, Google Benchmark times parts of the library's work alone
// (codec_benchmarks.cpp: the median, the fastest and the slowest of its repetitions).
// --pair_rounds=N sets the number of rounds (default 400); every other option is Google
// Benchmark's.
//
// With --calls=N VALUES [SIDE] as its only arguments it instead runs each side of both pairs (or
// the one named) N times, VALUES values in slot 0, and exits: for counting instructions under
// callgrind (scripts/bench) or cycles under perf.
#include "devcfg_bench.h"

#include "device_double.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace devcfg_bench {
namespace {

// --calls=N VALUES [SIDE]: each side of both pairs (or only SIDE: read, read-floor, write or
// write-floor) N times, for a count of instructions or cycles per call.
int run_calls(const char *calls_text, const char *values_text, const char *only)
{
    const int calls = std::atoi(calls_text);
    const int values = std::atoi(values_text);
    const struct {
        const char *name;
        Side side;
    } sides[] = {{"read", read_operation}, {"read-floor", read_floor}, {"write", write_operation}, {"write-floor", write_floor}};
    bool known = only == nullptr;
    for (const auto &s : sides) {
        known = known || std::strcmp(only, s.name) == 0;
    }
    if (calls < 1 || values < 1 || values > DEVCFG_MAX_INTPARAMS || !known) {
        std::fprintf(stderr, "usage: devcfg_bench --calls=N VALUES [read|read-floor|write|write-floor]\n"
                             "  (N 1 or more, VALUES 1..7)\n");
        return 2;
    }
    const Case c = {values, 0};
    for (const auto &s : sides) {
        if (only != nullptr && std::strcmp(only, s.name) != 0) {
            continue;
        }
        prepare_device(c);
        for (int i = 0; i < calls; ++i) {
            devcfg_test::clear_trace();
            s.side(c);
        }
    }
    return 0;
}

}  // namespace
}  // namespace devcfg_bench

int main(int argc, char **argv)
{
    if ((argc == 3 || argc == 4) && std::strncmp(argv[1], "--calls=", 8) == 0) {
        return devcfg_bench::run_calls(argv[1] + 8, argv[2], argc == 4 ? argv[3] : nullptr);
    }
    // --pair_rounds=N is this program's; the rest goes to Google Benchmark.
    int rounds = 400;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--pair_rounds=", 14) == 0) {
            rounds = std::atoi(argv[i] + 14);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (rounds < 1) {
        std::fprintf(stderr, "--pair_rounds takes a number of 1 or more\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    devcfg_bench::run_codec_benchmarks();
    benchmark::Shutdown();
    return devcfg_bench::run_pairs(rounds);
}
