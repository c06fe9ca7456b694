// What the library's calls cost on this machine, without the device, and how much of a slot
// operation is the library's own work.
//
// Each slot operation runs against the shared fake control driver beside its floor: the same
// transfers done bare (open, one ioctl on a request record that is already built, close, on
// the same fake driver) and the same log calls into the same sink (the double's log capture).
// The floor is what any implementation of the operation must pay here; the difference is the
// library's own work: building and checking the block, clearing and filling the request
// record, copying the area. Before a pair is timed, both sides run once and their traces must
// be the same calls and lines, event for event.
//
// After the table, the program prints each operation against its floor (the fastest of the
// repetitions of each):
//   read/floor = R
//   write/floor = W
#include "blocks.h"
#include "cfgdevparam.h"
#include "device_double.h"
#include "rpmb_ctl.h"

#include <android/log.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using devcfg_test::built_block;

constexpr const char *kTag = "devcfg_lib";
constexpr const char *kName = "bench";
constexpr int kSlot = 0;
constexpr int kValues[DEVCFG_MAX_INTPARAMS] = {1, -1000, 258, 65536, -70000, 2147483647, -2147483647 - 1};

// The block a slot write with kName and kValues stores.
devcfg_test::Block bench_block()
{
    return built_block(kName, DEVCFG_MAX_INTPARAMS,
                       {kValues[0], kValues[1], kValues[2], kValues[3], kValues[4], kValues[5], kValues[6]});
}

const devcfg_test::Block &stored_block()
{
    static const devcfg_test::Block block = bench_block();
    return block;
}

// The fastest of the repetitions: load on the machine only ever adds time, so it is the run
// least disturbed, on both sides of a pair alike.
double fastest(const std::vector<double> &times)
{
    double best = times.empty() ? 0.0 : times[0];
    for (double t : times) {
        best = t < best ? t : best;
    }
    return best;
}

#define DEVCFG_BENCHMARK(fn) BENCHMARK(fn)->ComputeStatistics("min", fastest)

// A fresh fake device whose slot holds the stored block.
void prepare_device()
{
    devcfg_test::reset();
    std::memcpy(devcfg_test::area() + DEVCFG_BLOCK_SIZE * kSlot, stored_block().data(), DEVCFG_BLOCK_SIZE);
}

// --- The floor: the operations' calls to the platform and the driver, and nothing else. ---

rpmb_ctl_request_t g_floor_request = {RPMB_CTL_CODE_READ, 0, RPMB_CTL_MAGIC, 0, {}};

void bare_transfer(int cmd, uint32_t code)
{
    g_floor_request.code = code;
    const int fd = open(RPMB_CTL_NODE, O_RDWR | O_CLOEXEC);
    const int ret = ioctl(fd, RPMB_CTL_IOCTL, &g_floor_request);
    close(fd);
    __android_log_print(ANDROID_LOG_INFO, kTag, "Success! --- do_system_data! cmd:%d, ret:%d.", cmd, ret);
}

void read_floor()
{
    bare_transfer(0, RPMB_CTL_CODE_READ);
    __android_log_print(ANDROID_LOG_INFO, kTag, "Info --- introduction: %s\n", kName);
    for (int i = 0; i < DEVCFG_MAX_INTPARAMS; ++i) {
        __android_log_print(ANDROID_LOG_INFO, kTag, "Info! --- ret = %d, i = %d. tmp = %d\n", 0, i, kValues[i]);
    }
    __android_log_print(ANDROID_LOG_INFO, kTag, "Info! --- ret = %d, nums = %d\n", 0, DEVCFG_MAX_INTPARAMS);
}

void write_floor()
{
    for (int i = 0; i < DEVCFG_MAX_INTPARAMS; ++i) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s data[%d]=%d Writed\n", kName, i, kValues[i]);
    }
    bare_transfer(0, RPMB_CTL_CODE_READ);
    bare_transfer(1, RPMB_CTL_CODE_WRITE);
    bare_transfer(0, RPMB_CTL_CODE_READ);
    __android_log_print(ANDROID_LOG_INFO, kTag, "Info! --- Write DeviceConfig Paramters ret = %d\n", 0);
}

// --- The slot operations. ---

devcfg_intparams g_params;

void slot_read() { benchmark::DoNotOptimize(read_dev_params(kSlot, &g_params)); }

void slot_write() { benchmark::DoNotOptimize(write_dev_params(kSlot, kName, DEVCFG_MAX_INTPARAMS, kValues)); }

// Runs an operation and its floor once each on a fresh device; true when both made the same
// calls and wrote the same lines.
bool same_calls(void (*operation)(), void (*floor)())
{
    prepare_device();
    operation();
    const std::vector<std::string> operation_trace = devcfg_test::trace();
    prepare_device();
    floor();
    return devcfg_test::trace() == operation_trace && !devcfg_test::trace_overflowed();
}

void run(benchmark::State &state, void (*operation)(), void (*floor)(), void (*timed)())
{
    if (!same_calls(operation, floor)) {
        state.SkipWithError("the floor does not make the same calls as the operation");
        return;
    }
    prepare_device();
    for (auto _ : state) {
        devcfg_test::clear_trace();  // the same constant work on both sides
        timed();
    }
}

void SlotRead(benchmark::State &state) { run(state, slot_read, read_floor, slot_read); }
void SlotReadFloor(benchmark::State &state) { run(state, slot_read, read_floor, read_floor); }
void SlotWrite(benchmark::State &state) { run(state, slot_write, write_floor, slot_write); }
void SlotWriteFloor(benchmark::State &state) { run(state, slot_write, write_floor, write_floor); }
DEVCFG_BENCHMARK(SlotRead);
DEVCFG_BENCHMARK(SlotReadFloor);
DEVCFG_BENCHMARK(SlotWrite);
DEVCFG_BENCHMARK(SlotWriteFloor);

// --- What keeping the request record and the image costs at the least. ---
//
// A fetch must send 2048 zero bytes and then copy what the driver returned into the image; a
// send must copy the image into the record. These are those passes alone, on records of the
// same size, for telling this part of the library's own work from the rest.

rpmb_ctl_request_t g_pass_request;
uint8_t g_pass_image[DEVCFG_IMAGE_SIZE];

void fetch_passes()
{
    std::memset(g_pass_request.data, 0, sizeof(g_pass_request.data));
    benchmark::ClobberMemory();  // the driver fills the data here
    std::memcpy(g_pass_image, g_pass_request.data, sizeof(g_pass_image));
    benchmark::ClobberMemory();
}

void AreaPassesOfARead(benchmark::State &state)
{
    for (auto _ : state) {
        fetch_passes();
    }
}
DEVCFG_BENCHMARK(AreaPassesOfARead);

void AreaPassesOfAWrite(benchmark::State &state)
{
    for (auto _ : state) {
        fetch_passes();
        std::memcpy(g_pass_request.data, g_pass_image, sizeof(g_pass_request.data));
        benchmark::ClobberMemory();
        fetch_passes();
    }
}
DEVCFG_BENCHMARK(AreaPassesOfAWrite);

// --- The codec on one block. ---

void Crc8Of63Bytes(benchmark::State &state)
{
    const devcfg_test::Block block = stored_block();
    for (auto _ : state) {
        benchmark::DoNotOptimize(calculate_crc8(block.data(), DEVCFG_CRC_OFFSET));
    }
}
DEVCFG_BENCHMARK(Crc8Of63Bytes);

void BuildBlock(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench_block());
    }
}
DEVCFG_BENCHMARK(BuildBlock);

void ReadSevenEntries(benchmark::State &state)
{
    const devcfg_test::Block block = stored_block();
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
// run: the fastest of the repetitions (or the one run when there are none). It keeps each
// figure for the ratios.
class FastestReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal.
    FastestReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            const bool fastest = r.run_type == Run::RT_Aggregate && r.aggregate_name == "min";
            const bool single = r.run_type == Run::RT_Iteration && (r.repetitions <= 1 || r.error_occurred);
            if (fastest || single) {
                rows_[r.family_index] = r;
            }
        }
    }

    void Finalize() override
    {
        for (const auto &row : rows_) {
            ConsoleReporter::ReportRuns({row.second});
            if (!row.second.error_occurred) {
                times_[row.second.run_name.function_name] = row.second.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::Finalize();
    }

    // The figure in nanoseconds (the default unit), or 0 when the benchmark did not run.
    double time(const std::string &name) const
    {
        const auto it = times_.find(name);
        return it == times_.end() ? 0.0 : it->second;
    }

private:
    std::map<int64_t, Run> rows_;
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    FastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    struct Pair {
        const char *label;
        const char *operation;
        const char *floor;
    };
    const Pair pairs[] = {{"read", "SlotRead", "SlotReadFloor"}, {"write", "SlotWrite", "SlotWriteFloor"}};
    std::printf("\n");
    std::string ratios;
    for (const Pair &p : pairs) {
        const double operation = reporter.time(p.operation);
        const double floor = reporter.time(p.floor);
        if (operation > 0 && floor > 0) {
            std::printf("%s: the library's own work %.0f ns (%.0f ns against a floor of %.0f ns)\n", p.label,
                        operation - floor, operation, floor);
            char line[64];
            std::snprintf(line, sizeof(line), "%s/floor = %.2f\n", p.label, operation / floor);
            ratios += line;
        }
    }
    std::fputs(ratios.c_str(), stdout);
    return 0;
}
