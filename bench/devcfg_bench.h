// What the parts of devcfg_bench share: the fixture (the values, the block and the fresh fake
// device of each case), the two sides of each slot operation's pair (the operation and its
// floor), the pairs timed in rounds, and the codec's parts timed alone.
#ifndef DEVCFG_BENCH_DEVCFG_BENCH_H
#define DEVCFG_BENCH_DEVCFG_BENCH_H

#include "cfgdevparam.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace devcfg_bench {

// --- The fixture (bench_fixture.cpp). ---

using Block = std::array<uint8_t, DEVCFG_BLOCK_SIZE>;

constexpr const char *kName = "bench";
constexpr int kValues[DEVCFG_MAX_INTPARAMS] = {1, -1000, 258, 65536, -70000, 2147483647, -2147483647 - 1};

// One pair's setting: how many values the slot holds or is written with, and which slot.
struct Case {
    int values;
    int slot;
};

// The block a slot write of the first `values` of kValues stores.
Block bench_block(int values);

// A fresh fake device whose slot holds the block of the case.
void prepare_device(const Case &c);

// The area a floor's send hands over: what the operation sends, which is the area the fake
// device holds after prepare_device (the slot already holds the block that the write stores).
const uint8_t *area_to_send();

// --- The sides of the pairs (slot_sides.cpp). ---

using Side = void (*)(const Case &);

// The slot operations of the library, and their floors: what any implementation of the
// operation must do here, and nothing else.
void read_operation(const Case &c);
void read_floor(const Case &c);
void write_operation(const Case &c);
void write_floor(const Case &c);

struct Pair {
    const char *label;
    Side operation;
    Side floor;
};
constexpr Pair kRead = {"read", read_operation, read_floor};
constexpr Pair kWrite = {"write", write_operation, write_floor};

// The trace of one run of `side` on a fresh device: every event in short form, and the bytes
// of every request record the driver received.
std::vector<std::string> trace_of(Side side, const Case &c);

// --- The pairs timed in rounds (slot_pairs.cpp). ---

// Checks that both sides of each pair make the same calls, then times them in `rounds` rounds
// and prints the table and the figures. Returns the program's exit status.
int run_pairs(int rounds);

// --- The parts of the library's own work, alone (codec_benchmarks.cpp). ---

// Runs the Google Benchmarks (after benchmark::Initialize) and prints their table.
void run_codec_benchmarks();

}  // namespace devcfg_bench

#endif  // DEVCFG_BENCH_DEVCFG_BENCH_H
