// Each slot operation beside its floor. Before a pair is timed, both sides run once on a fresh
// device, and their traces must be the same calls and lines, event for event, with the same
// request records, byte for byte. The difference between an operation and its floor is the
// library's own work: building and checking the block, and keeping the image of the area,
// which no request record carries.
//
// A pair is timed in rounds: a round times a batch of calls of the operation and a batch of its
// floor, one right after the other (which one first alternates), so that both meet the same
// load on a shared machine. The figures are medians over the rounds, with the middle half of
// the rounds as their spread. The pairs run with 1, 4 and 7 values, in slot 0 and slot 31.
#include "devcfg_bench.h"

#include "device_double.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>

namespace devcfg_bench {
namespace {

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

}  // namespace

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

}  // namespace devcfg_bench
