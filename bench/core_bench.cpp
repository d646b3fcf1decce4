// Market-data core benchmarks: the relay frame decoder against a bare JSON parse of the same
// text, book updates, and the price-level aggregation against a plain sort of the same prices.
// After the runs it prints each measured-to-baseline ratio with its target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "depthdeck/book.hpp"
#include "depthdeck/relay_protocol.hpp"

namespace {

using namespace depthdeck;

// The frame texts are namespace constants, so a decode benchmark and its bare-parse baseline read
// the same bytes and neither timed loop pays for building them.
const std::string kDepthFrame =
    R"({"type":"depth","position":7,"operation":1,"side":"bid","price":4.4875,"size":1300,)"
    R"("exchange":"NSDQ"})";

const std::string kTradeFrame =
    R"({"type":"trade","time":"2024-06-11 09:30:01.123","price":4.51,"size":200,)"
    R"("exchange":"ARCA"})";

// Writes the bids array, then the asks array, each with rows_per_side rows at positions counted
// from 0, and closes the object after the second pass.
std::string snapshot_frame(int rows_per_side) {
    static const char* const kCodes[] = {"ARCA", "NSDQ", "EDGX", "BATS", "IEX", "MEMX"};
    std::string frame = R"({"type":"snapshot","symbol":"ABAT","bids":[)";
    for (int side = 0; side < 2; ++side) {
        if (side == 1) {
            frame += R"(],"asks":[)";
        }
        for (int i = 0; i < rows_per_side; ++i) {
            // Bids step down a cent per row and asks step up, so the sides never cross: row 49 is
            // 4.01 on the bid side and 5.00 on the ask side.
            const double price = side == 0 ? 4.50 - 0.01 * i : 4.51 + 0.01 * i;
            char row[160];
            // The comma goes before every row but the first, because a trailing one would make the
            // array invalid JSON. Sizes vary between 100 and 2300: row 3 gives 21 % 23 = 21 and so
            // 2200, row 4 gives 28 % 23 = 5 and so 600.
            std::snprintf(row, sizeof row,
                          R"(%s{"position":%d,"price":%.4f,"size":%d,"exchange":"%s"})",
                          i == 0 ? "" : ",", i, price, 100 * (1 + (i * 7) % 23), kCodes[i % 6]);
            frame += row;
        }
    }
    frame += "]}";
    return frame;
}

const std::string kSnapshotFrame = snapshot_frame(50);  // 100 rows

void BM_DecodeDepthFrame(benchmark::State& state) {
    for (auto _ : state) {
        // DoNotOptimize makes the result count as used; without it the compiler could drop work
        // whose value nobody reads.
        benchmark::DoNotOptimize(decode_relay_frame(kDepthFrame));
    }
}
void BM_BareParseDepthFrame(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(boost::json::parse(kDepthFrame));
    }
}
void BM_DecodeTradeFrame(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode_relay_frame(kTradeFrame));
    }
}
void BM_BareParseTradeFrame(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(boost::json::parse(kTradeFrame));
    }
}
void BM_DecodeSnapshot100(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode_relay_frame(kSnapshotFrame));
    }
}
void BM_BareParseSnapshot100(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(boost::json::parse(kSnapshotFrame));
    }
}

// A live-looking stream of updates over 50 positions per side: inserts, updates, deletes.
void BM_BookApply(benchmark::State& state) {
    // The fixed seed repeats the same updates in every run, so timings from different runs compare
    // the same work.
    std::mt19937 rng(7);
    std::vector<DepthUpdate> updates;
    for (int i = 0; i < 4096; ++i) {
        DepthUpdate u;
        u.position = static_cast<std::int32_t>(rng() % 50);
        // The draw is 0, 1 or 2 and is cast unchecked, so the enumerators have to cover those
        // values.
        u.operation = static_cast<DepthOperation>(rng() % 3);
        u.side = rng() % 2 == 0 ? BookSide::Bid : BookSide::Ask;
        u.price = 4.0 + 0.01 * (rng() % 100);
        u.size = 100 * static_cast<std::int64_t>(rng() % 20);
        u.exchange = "NSDQ";
        updates.push_back(u);
    }
    // The book is made once and keeps its rows across iterations, so after the first 4096 updates
    // the stream replays onto an already filled book.
    L2Book book = L2Book::make("ABAT");
    std::size_t i = 0;
    for (auto _ : state) {
        book.apply(updates[i]);
        // The mask wraps the index without a division: 4095 + 1 = 4096, and 4096 & 4095 = 0. It
        // works only while the stream length is a power of two and the mask is one less.
        i = (i + 1) & 4095;
    }
    benchmark::DoNotOptimize(book.update_count);
}

// 1,000 rows spread over 250 price levels (several market makers per level).
BookTable thousand_row_side() {
    static const char* const kCodes[] = {"ARCA", "NSDQ", "EDGX", "BATS", "IEX", "MEMX", "CDRG"};
    // A fixed seed gives the aggregation and the sort baseline identical tables, although each
    // builds its own.
    std::mt19937 rng(11);
    BookTable side;
    for (std::int32_t position = 0; position < 1000; ++position) {
        const double price = 4.00 + 0.01 * static_cast<double>(rng() % 250);
        // Positions are the keys and each is used once, so no row is lost to a duplicate; prices
        // repeat, about four rows to a level.
        side.emplace(position, BookRow{kCodes[rng() % 7], price,
                                       100 * static_cast<std::int64_t>(1 + rng() % 40)});
    }
    return side;
}

void BM_Aggregate1000RowsTo50Levels(benchmark::State& state) {
    const BookTable side = thousand_row_side();
    for (auto _ : state) {
        benchmark::DoNotOptimize(L2Book::aggregate(side, 50, true));
    }
}

// Baseline: copy the same 1,000 prices (in the table's walk order) and sort them.
void BM_SortThousandPrices(benchmark::State& state) {
    const BookTable side = thousand_row_side();
    std::vector<double> walk_prices;
    for (const auto& [position, row] : side) {
        walk_prices.push_back(row.price);
    }
    // Allocated at full size before the loop, so the timed copy writes into existing storage.
    std::vector<double> prices(walk_prices.size());
    for (auto _ : state) {
        // The copy restores the unsorted order each time; without it, every iteration after the
        // first would sort already sorted data.
        std::copy(walk_prices.begin(), walk_prices.end(), prices.begin());
        std::sort(prices.begin(), prices.end(), std::greater<>());
        benchmark::DoNotOptimize(prices.data());
        // Forces the sorted values to count as written to memory, so the sort cannot be optimised
        // away.
        benchmark::ClobberMemory();
    }
}

// The registered function names are the keys RatioReporter stores times under, so renaming one
// means changing the table in main too.
BENCHMARK(BM_DecodeDepthFrame);
BENCHMARK(BM_BareParseDepthFrame);
BENCHMARK(BM_DecodeTradeFrame);
BENCHMARK(BM_BareParseTradeFrame);
BENCHMARK(BM_DecodeSnapshot100);
BENCHMARK(BM_BareParseSnapshot100);
BENCHMARK(BM_BookApply);
BENCHMARK(BM_Aggregate1000RowsTo50Levels);
BENCHMARK(BM_SortThousandPrices);

// Console output as usual, plus the per-iteration CPU time of every plain run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colour is used only when standard output is a terminal, which keeps escape codes out of
    // redirected output.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregates such as mean and standard
            // deviation; keeping only iteration runs stops them being counted as samples.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
            }
        }
    }

    // Median over the repetitions of one benchmark; negative when it did not run.
    double median(const std::string& name) const {
        const auto it = times_.find(name);
        if (it == times_.end() || it->second.empty()) {
            return -1.0;
        }
        // Sorts a copy, since the method is const. For an even count it returns the upper middle
        // value: the third of four.
        std::vector<double> t = it->second;
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the library's own flags, so whatever is left is unknown and
    // ends the program before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    struct Ratio {
        const char* measured;
        const char* baseline;
        double target;
    };
    const Ratio ratios[] = {
        {"BM_DecodeDepthFrame", "BM_BareParseDepthFrame", 1.5},
        {"BM_DecodeTradeFrame", "BM_BareParseTradeFrame", 1.5},
        {"BM_DecodeSnapshot100", "BM_BareParseSnapshot100", 1.5},
        {"BM_Aggregate1000RowsTo50Levels", "BM_SortThousandPrices", 3.0},
    };
    std::printf("\nratio (median CPU time)                                   value  target\n");
    for (const Ratio& r : ratios) {
        const double measured = reporter.median(r.measured);
        const double baseline = reporter.median(r.baseline);
        // Both medians must be positive, which also rules out a division by zero.
        if (measured <= 0.0 || baseline <= 0.0) {
            continue;  // filtered out of this run
        }
        // A ratio equal to its target passes: 300 ns over 200 ns is 1.5, which is ok for the
        // decoders. A miss changes only the printed word, not the exit code.
        const double value = measured / baseline;
        std::printf("%-30s / %-24s %6.2f  <= %.1f %s\n", r.measured, r.baseline, value, r.target,
                    value <= r.target ? "ok" : "MISSED");
    }
    return 0;
}
