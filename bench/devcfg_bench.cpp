// What the library's calls cost on this machine, without the device, and how much of a slot
// operation is the library's own work. In the CMake build the slot operations are those of
// libcfgdevparam.so, as a caller loads it; the fake control driver and the log capture of the
// tests stand in for the node and the log daemon.
//
// Each slot operation runs beside its floor: what any implementation of the operation must do
// here, and nothing else. The floor makes the same open, ioctl and close calls on the same fake
// driver and the same log calls into the same sink, and hands the driver each request record as
// the driver must receive it: for a fetch all 2064 bytes cleared but for the code and the magic;
// for a send the code, the magic and the area in `data`, copied in. Before a pair is timed, both
// sides run once on a fresh device, and their traces must be the same calls and lines, event for
// event, with the same request records, byte for byte. The difference between an operation and
// its floor is the library's own work: building and checking the block, and keeping the image
// of the area, which no request record carries.
//
// A pair is timed in rounds: a round times a batch of calls of the operation and a batch of its
// floor, one right after the other (which one first alternates), so that both meet the same
// load on a shared machine. The figures are medians over the rounds, with the middle half of
// the rounds as their spread. The pairs run with 1, 4 and 7 values, in slot 0 and slot 31; the
// program prints a table of them, then:
//   read/floor = R          (7 values, slot 0)
//   write/floor = W
//   read own 7-1 = D ns     (the library's own work with 7 values less that with 1, slot 0)
//   write own 7-1 = E ns
// Before the pairs, Google Benchmark times parts of the library's work alone (the median, the
// fastest and the slowest of its repetitions). --pair_rounds=N sets the number of rounds
// (default 400); every other option is Google Benchmark's.
//
// With --calls=N VALUES [SIDE] as its only arguments it instead runs each side of both pairs (or
// the one named) N times, VALUES values in slot 0, and exits: for counting instructions under
// callgrind (scripts/bench) or cycles under perf.
#include "cfgdevparam.h"
#include "device_double.h"
#include "rpmb_ctl.h"

#include <android/log.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using Block = std::array<uint8_t, DEVCFG_BLOCK_SIZE>;

constexpr const char *kTag = "devcfg_lib";
constexpr const char *kName = "bench";
constexpr int kValues[DEVCFG_MAX_INTPARAMS] = {1, -1000, 258, 65536, -70000, 2147483647, -2147483647 - 1};

// One pair's setting: how many values the slot holds or is written with, and which slot.
struct Case {
    int values;
    int slot;
};

// The block a slot write of the first `values` of kValues stores.
Block bench_block(int values)
{
    Block b;
    init_devcfg_header(b.data(), kName, values);
    for (int i = 0; i < values; ++i) {
        write_devcfg_intparam(b.data(), kValues[i]);
    }
    b[DEVCFG_CRC_OFFSET] = calculate_crc8(b.data(), DEVCFG_CRC_OFFSET);
    return b;
}

// --- The floor. ---

rpmb_ctl_request_t g_floor_request;
// The area a floor's send hands over: what the operation sends, which is the area the fake
// device holds after prepare_device (the slot already holds the block that the write stores).
uint8_t g_area_to_send[DEVCFG_IMAGE_SIZE];

// A fresh fake device whose slot holds the block of the case.
void prepare_device(const Case &c)
{
    devcfg_test::reset();
    const Block block = bench_block(c.values);
    std::memcpy(devcfg_test::area() + DEVCFG_BLOCK_SIZE * c.slot, block.data(), block.size());
    std::memcpy(g_area_to_send, devcfg_test::area(), sizeof(g_area_to_send));
}

void bare_exchange(int cmd)
{
    const int fd = open(RPMB_CTL_NODE, O_RDWR | O_CLOEXEC);
    const int ret = ioctl(fd, RPMB_CTL_IOCTL, &g_floor_request);
    close(fd);
    __android_log_print(ANDROID_LOG_INFO, kTag, "Success! --- do_system_data! cmd:%d, ret:%d.", cmd, ret);
}

void floor_header(uint32_t code)
{
    g_floor_request.code = code;
    g_floor_request.status = 0;
    g_floor_request.magic = RPMB_CTL_MAGIC;
    g_floor_request.reserved = 0;
}

void floor_fetch()
{
    std::memset(&g_floor_request, 0, sizeof(g_floor_request));
    floor_header(RPMB_CTL_CODE_READ);
    bare_exchange(0);
}

void floor_send()
{
    floor_header(RPMB_CTL_CODE_WRITE);
    std::memcpy(g_floor_request.data, g_area_to_send, sizeof(g_floor_request.data));
    bare_exchange(1);
}

void read_floor(const Case &c)
{
    floor_fetch();
    __android_log_print(ANDROID_LOG_INFO, kTag, "Info --- introduction: %s\n", kName);
    for (int i = 0; i < c.values; ++i) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "Info! --- ret = %d, i = %d. tmp = %d\n", 0, i, kValues[i]);
    }
    const int last = c.values == DEVCFG_MAX_INTPARAMS ? 0 : -1;
    if (last < 0) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "Info! --- ret = %d, i = %d. tmp = %d\n", -1, c.values,
                            kValues[c.values - 1]);
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "Info! --- ret = %d, nums = %d\n", last, c.values);
}

void write_floor(const Case &c)
{
    for (int i = 0; i < c.values; ++i) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s data[%d]=%d Writed\n", kName, i, kValues[i]);
    }
    floor_fetch();
    floor_send();
    floor_fetch();
    __android_log_print(ANDROID_LOG_INFO, kTag, "Info! --- Write DeviceConfig Paramters ret = %d\n", 0);
}

// --- The slot operations. ---

devcfg_intparams g_params;

void read_operation(const Case &c) { benchmark::DoNotOptimize(read_dev_params(c.slot, &g_params)); }

void write_operation(const Case &c) { benchmark::DoNotOptimize(write_dev_params(c.slot, kName, c.values, kValues)); }

using Side = void (*)(const Case &);

// The trace of one run of `side` on a fresh device: every event in short form, and the bytes
// of every request record the driver received.
std::vector<std::string> trace_of(Side side, const Case &c)
{
    prepare_device(c);
    side(c);
    std::vector<std::string> events = devcfg_test::trace();
    for (const uint8_t *request : devcfg_test::sent_requests()) {
        events.emplace_back(reinterpret_cast<const char *>(request), devcfg_test::kRequestSize);
    }
    if (devcfg_test::trace_overflowed()) {
        events.emplace_back("overflow");
    }
    return events;
}

struct Pair {
    const char *label;
    Side operation;
    Side floor;
};
const Pair kRead = {"read", read_operation, read_floor};
const Pair kWrite = {"write", write_operation, write_floor};

double fastest(const std::vector<double> &times) { return *std::min_element(times.begin(), times.end()); }
double slowest(const std::vector<double> &times) { return *std::max_element(times.begin(), times.end()); }

// Every benchmark: the median (Google Benchmark's own), the fastest and the slowest repetition.
#define DEVCFG_BENCHMARK(fn) BENCHMARK(fn)->ComputeStatistics("min", fastest)->ComputeStatistics("max", slowest)

// --- Parts of the library's own work, alone. ---

// The one 2 KB pass that the records do not require: a fetch copies the driver's answer into the
// image. (A write fetches twice, and its send places 64 bytes where the floor copies 2 KB in.)
rpmb_ctl_request_t g_pass_request;
uint8_t g_pass_image[DEVCFG_IMAGE_SIZE];

void AreaCopy(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(g_pass_request.data);  // the driver fills the data here
        std::memcpy(g_pass_image, g_pass_request.data, sizeof(g_pass_image));
        benchmark::DoNotOptimize(g_pass_image);
    }
}
DEVCFG_BENCHMARK(AreaCopy);

void Crc8Of63Bytes(benchmark::State &state)
{
    const Block block = bench_block(DEVCFG_MAX_INTPARAMS);
    for (auto _ : state) {
        benchmark::DoNotOptimize(calculate_crc8(block.data(), DEVCFG_CRC_OFFSET));
    }
}
DEVCFG_BENCHMARK(Crc8Of63Bytes);

// Through the exported functions: header, seven appends (each walks the entries before it) and
// the CRC.
void BuildBlock(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench_block(DEVCFG_MAX_INTPARAMS));
    }
}
DEVCFG_BENCHMARK(BuildBlock);

// Through the exported function: entries 0 to 6 one by one, each read walking from entry 0.
void ReadSevenEntries(benchmark::State &state)
{
    const Block block = bench_block(DEVCFG_MAX_INTPARAMS);
    for (auto _ : state) {
        int out = 0;
        for (int i = 0; i < DEVCFG_MAX_INTPARAMS; ++i) {
            read_devcfg_intparam(block.data(), i, &out);
        }
        benchmark::DoNotOptimize(out);
    }
}
DEVCFG_BENCHMARK(ReadSevenEntries);

// The console table, one row per benchmark in the order of registration, printed once all have
// run: the median, the fastest and the slowest of the repetitions (or the one run when there
// are none).
class SpreadReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal.
    SpreadReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            const bool single = r.run_type == Run::RT_Iteration && (r.repetitions <= 1 || r.error_occurred);
            const bool aggregate = r.run_type == Run::RT_Aggregate &&
                                   (r.aggregate_name == "median" || r.aggregate_name == "min" || r.aggregate_name == "max");
            if (single || aggregate) {
                rows_[r.family_index].push_back(r);
            }
        }
    }

    void Finalize() override
    {
        for (const auto &row : rows_) {
            ConsoleReporter::ReportRuns(row.second);
        }
        ConsoleReporter::Finalize();
    }

private:
    std::map<int64_t, std::vector<Run>> rows_;
};

// --- The pairs, timed in rounds. ---

// The value at fraction `at` (0 to 1) of the sorted values.
double quantile(std::vector<double> values, double at)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(at * static_cast<double>(values.size() - 1) + 0.5)];
}

struct Spread {
    double median, low, high;  // the median and the middle half
};

Spread spread(const std::vector<double> &values) { return {quantile(values, 0.5), quantile(values, 0.25), quantile(values, 0.75)}; }

// Nanoseconds per call of a batch of calls of `side`, on a fresh device.
double time_batch(Side side, const Case &c)
{
    constexpr int kCallsPerBatch = 32;
    prepare_device(c);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallsPerBatch; ++i) {
        devcfg_test::clear_trace();  // the same constant work on both sides
        side(c);
    }
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / kCallsPerBatch;
}

constexpr int kValueCounts[] = {1, 4, DEVCFG_MAX_INTPARAMS};
constexpr int kSlots[] = {0, 31};
constexpr size_t kCases = std::size(kValueCounts) * std::size(kSlots);

Case case_at(size_t i) { return Case{kValueCounts[i % std::size(kValueCounts)], kSlots[i / std::size(kValueCounts)]}; }

// The rounds of one operation: in each, a batch of the operation and of its floor for every case,
// in an order that turns by one case from round to round.
struct Rounds {
    std::vector<double> operation[kCases], floor[kCases];  // ns per call, a value per round
};

Rounds run_rounds(const Pair &pair, int rounds)
{
    Rounds r;
    for (size_t i = 0; i < kCases; ++i) {  // warm up
        time_batch(pair.operation, case_at(i));
        time_batch(pair.floor, case_at(i));
    }
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < kCases; ++k) {
            const size_t i = (k + static_cast<size_t>(round)) % kCases;
            const bool floor_first = round % 2 == 1;
            const Side first = floor_first ? pair.floor : pair.operation;
            const Side second = floor_first ? pair.operation : pair.floor;
            const double a = time_batch(first, case_at(i));
            const double b = time_batch(second, case_at(i));
            r.operation[i].push_back(floor_first ? b : a);
            r.floor[i].push_back(floor_first ? a : b);
        }
    }
    return r;
}

// Per round: f(operation, floor) of case i.
std::vector<double> per_round(const Rounds &r, size_t i, double (*f)(double, double))
{
    std::vector<double> out;
    for (size_t k = 0; k < r.operation[i].size(); ++k) {
        out.push_back(f(r.operation[i][k], r.floor[i][k]));
    }
    return out;
}

double ratio_of(double op, double floor) { return op / floor; }
double own_of(double op, double floor) { return op - floor; }

size_t case_index(int values, int slot)
{
    for (size_t i = 0; i < kCases; ++i) {
        if (case_at(i).values == values && case_at(i).slot == slot) {
            return i;
        }
    }
    return 0;
}

int run_pairs(int rounds)
{
    std::printf("\nThe slot operations beside their floors, %d rounds: medians (middle half), ns per call\n", rounds);
    std::printf("| operation | values | slot | operation | floor | operation/floor | own work |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    std::string figures;
    std::string growth;
    for (const Pair &p : {kRead, kWrite}) {
        for (size_t i = 0; i < kCases; ++i) {
            if (trace_of(p.operation, case_at(i)) != trace_of(p.floor, case_at(i))) {
                std::printf("%s, %d values, slot %d: the floor does not make the same calls and requests\n", p.label,
                            case_at(i).values, case_at(i).slot);
                return 1;
            }
        }
        const Rounds r = run_rounds(p, rounds);
        for (int slot : kSlots) {
            for (int values : kValueCounts) {
                const size_t i = case_index(values, slot);
                const Spread op = spread(r.operation[i]);
                const Spread floor = spread(r.floor[i]);
                const Spread ratio = spread(per_round(r, i, ratio_of));
                const Spread own = spread(per_round(r, i, own_of));
                std::printf("| %s | %d | %d | %.0f | %.0f | %.3f (%.3f-%.3f) | %.0f (%.0f-%.0f) |\n", p.label, values, slot,
                            op.median, floor.median, ratio.median, ratio.low, ratio.high, own.median, own.low, own.high);
            }
        }
        char line[128];
        std::snprintf(line, sizeof(line), "%s/floor = %.3f\n", p.label,
                      spread(per_round(r, case_index(DEVCFG_MAX_INTPARAMS, 0), ratio_of)).median);
        figures += line;
        // The growth from 1 value to 7 in each round, both measured within it.
        const std::vector<double> seven = per_round(r, case_index(DEVCFG_MAX_INTPARAMS, 0), own_of);
        const std::vector<double> one = per_round(r, case_index(1, 0), own_of);
        std::vector<double> more;
        for (size_t k = 0; k < seven.size(); ++k) {
            more.push_back(seven[k] - one[k]);
        }
        const Spread g = spread(more);
        std::snprintf(line, sizeof(line), "%s own 7-1 = %.0f ns (middle half %.0f to %.0f)\n", p.label, g.median, g.low, g.high);
        growth += line;
    }
    std::printf("\n%s%s", figures.c_str(), growth.c_str());
    return 0;
}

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

int main(int argc, char **argv)
{
    if ((argc == 3 || argc == 4) && std::strncmp(argv[1], "--calls=", 8) == 0) {
        return run_calls(argv[1] + 8, argv[2], argc == 4 ? argv[3] : nullptr);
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
    SpreadReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return run_pairs(rounds);
}
