// What the library's calls cost on this machine, without the device, and how much of a slot
// operation is the library's own work. The slot operations are those of libcfgdevparam.so, as a
// caller loads it; the fake control driver and the log capture of the tests stand in for the
// node and the log daemon.
//
// Each slot operation runs beside its floor: what any implementation of the operation must do
// here, and nothing else. The floor makes the same open, ioctl and close calls on the same fake
// driver and the same log calls into the same sink, and hands the driver each request record as
// the driver must receive it: for a fetch all 2064 bytes cleared but for the code and the magic;
// for a send the code, the magic and the area in `data`, copied in. Before a pair is timed, both
// sides run once on a fresh device, and their traces must be the same calls and lines, event for
// event, with the same request records, byte for byte. The difference between an operation and
// its floor is the library's own work: building and checking the block, and keeping the image
// of the area, which the records the driver sees do not require.
//
// The pairs run with 1, 4 and 7 values, in slot 0 and slot 31. After the table (the median, the
// fastest and the slowest of the repetitions of each), the program prints, from the medians:
//   read/floor = R          (7 values, slot 0)
//   write/floor = W
//   read own 7-1 = D ns     (the library's own work with 7 values less that with 1)
//   write own 7-1 = E ns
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

void floor_fetch()
{
    std::memset(&g_floor_request, 0, sizeof(g_floor_request));
    g_floor_request.code = RPMB_CTL_CODE_READ;
    g_floor_request.magic = RPMB_CTL_MAGIC;
    bare_exchange(0);
}

void floor_send()
{
    g_floor_request.code = RPMB_CTL_CODE_WRITE;
    g_floor_request.status = 0;
    g_floor_request.magic = RPMB_CTL_MAGIC;
    g_floor_request.reserved = 0;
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
    Side operation;
    Side floor;
};
const Pair kRead = {read_operation, read_floor};
const Pair kWrite = {write_operation, write_floor};

void run(benchmark::State &state, const Pair &pair, bool floor)
{
    const Case c = {static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
    if (trace_of(pair.operation, c) != trace_of(pair.floor, c)) {
        state.SkipWithError("the floor does not make the same calls and requests as the operation");
        return;
    }
    const Side side = floor ? pair.floor : pair.operation;
    prepare_device(c);
    for (auto _ : state) {
        devcfg_test::clear_trace();  // the same constant work on both sides
        side(c);
    }
}

double fastest(const std::vector<double> &times) { return *std::min_element(times.begin(), times.end()); }
double slowest(const std::vector<double> &times) { return *std::max_element(times.begin(), times.end()); }

// Every benchmark: the median (Google Benchmark's own), the fastest and the slowest repetition.
#define DEVCFG_BENCHMARK(fn) BENCHMARK(fn)->ComputeStatistics("min", fastest)->ComputeStatistics("max", slowest)
#define DEVCFG_SLOT_BENCHMARK(fn) \
    DEVCFG_BENCHMARK(fn)->ArgNames({"values", "slot"})->ArgsProduct({{1, 4, DEVCFG_MAX_INTPARAMS}, {0, 31}})

void SlotRead(benchmark::State &state) { run(state, kRead, false); }
void SlotReadFloor(benchmark::State &state) { run(state, kRead, true); }
void SlotWrite(benchmark::State &state) { run(state, kWrite, false); }
void SlotWriteFloor(benchmark::State &state) { run(state, kWrite, true); }
DEVCFG_SLOT_BENCHMARK(SlotRead);
DEVCFG_SLOT_BENCHMARK(SlotReadFloor);
DEVCFG_SLOT_BENCHMARK(SlotWrite);
DEVCFG_SLOT_BENCHMARK(SlotWriteFloor);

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
// are none). It keeps each median for the figures after the table.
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
                rows_[{r.family_index, r.per_family_instance_index}].push_back(r);
            }
        }
    }

    void Finalize() override
    {
        for (const auto &row : rows_) {
            ConsoleReporter::ReportRuns(row.second);
            for (const Run &r : row.second) {
                if (!r.error_occurred && (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")) {
                    medians_[r.run_name.str()] = r.GetAdjustedRealTime();
                }
            }
        }
        ConsoleReporter::Finalize();
    }

    // The median in nanoseconds (the default unit), or 0 when the benchmark did not run.
    double median(const std::string &name) const
    {
        const auto it = medians_.find(name);
        return it == medians_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::pair<int64_t, int64_t>, std::vector<Run>> rows_;
    std::map<std::string, double> medians_;
};

std::string args(int values, int slot) { return "/values:" + std::to_string(values) + "/slot:" + std::to_string(slot); }

// The library's own work of an operation in a case (median less median), or a negative number
// when either side did not run.
double own_work(const SpreadReporter &reporter, const std::string &operation, int values, int slot)
{
    const double op = reporter.median(operation + args(values, slot));
    const double floor = reporter.median(operation + "Floor" + args(values, slot));
    return op > 0 && floor > 0 ? op - floor : -1;
}

void print_figures(const SpreadReporter &reporter)
{
    struct Operation {
        const char *label;
        const char *name;
    };
    const Operation operations[] = {{"read", "SlotRead"}, {"write", "SlotWrite"}};
    std::printf("\nThe library's own work (median less the floor's median), ns:\n");
    std::printf("| operation | slot |");
    for (int values : {1, 4, DEVCFG_MAX_INTPARAMS}) std::printf(" %d value%s |", values, values == 1 ? "" : "s");
    std::printf("\n|---|---|---|---|---|\n");
    for (const Operation &o : operations) {
        for (int slot : {0, 31}) {
            std::printf("| %s | %d |", o.label, slot);
            for (int values : {1, 4, DEVCFG_MAX_INTPARAMS}) std::printf(" %.0f |", own_work(reporter, o.name, values, slot));
            std::printf("\n");
        }
    }
    std::printf("\n");
    for (const Operation &o : operations) {
        const std::string seven = args(DEVCFG_MAX_INTPARAMS, 0);
        const double op = reporter.median(o.name + seven);
        const double floor = reporter.median(std::string(o.name) + "Floor" + seven);
        if (op > 0 && floor > 0) {
            std::printf("%s/floor = %.3f\n", o.label, op / floor);
        }
    }
    for (const Operation &o : operations) {
        const double seven = own_work(reporter, o.name, DEVCFG_MAX_INTPARAMS, 0);
        const double one = own_work(reporter, o.name, 1, 0);
        if (seven >= 0 && one >= 0) {
            std::printf("%s own 7-1 = %.0f ns\n", o.label, seven - one);
        }
    }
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SpreadReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_figures(reporter);
    return 0;
}
