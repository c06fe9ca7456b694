// Parts of the library's own work alone, through Google Benchmark: the copy of the area into
// the image, the CRC-8, building a block and reading its entries. Each reports the median, the
// fastest and the slowest of its repetitions.
#include "devcfg_bench.h"

#include "rpmb_ctl.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace devcfg_bench {
namespace {

double fastest(const std::vector<double> &times) { return *std::min_element(times.begin(), times.end()); }
double slowest(const std::vector<double> &times) { return *std::max_element(times.begin(), times.end()); }

// Every benchmark: the median (Google Benchmark's own), the fastest and the slowest repetition.
#define DEVCFG_BENCHMARK(fn) BENCHMARK(fn)->ComputeStatistics("min", fastest)->ComputeStatistics("max", slowest)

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
// run: the median, the fastest and the slowest of the repetitions, or the runs themselves when
// there are no such aggregates (a single run, or repetitions that all failed). It reads only the
// fields that google-benchmark 1.7 and the 1.8 line both have: 1.8 replaced Run::error_occurred
// with Run::skipped, so a failed run is told by the missing aggregates instead.
class SpreadReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal.
    SpreadReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            Row &row = rows_[r.family_index];
            if (r.run_type == Run::RT_Iteration) {
                row.runs.push_back(r);
            } else if (r.aggregate_name == "median" || r.aggregate_name == "min" || r.aggregate_name == "max") {
                row.spread.push_back(r);
            }
        }
    }

    void Finalize() override
    {
        for (const auto &row : rows_) {
            ConsoleReporter::ReportRuns(row.second.spread.empty() ? row.second.runs : row.second.spread);
        }
        ConsoleReporter::Finalize();
    }

private:
    struct Row {
        std::vector<Run> runs;
        std::vector<Run> spread;
    };
    std::map<int64_t, Row> rows_;
};

}  // namespace

void run_codec_benchmarks()
{
    SpreadReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

}  // namespace devcfg_bench
