// Cost of one depth emission: aggregating both sides of the book to the display depth, the
// statistics update and the payload's JSON text. The pump does this at most once per 100-ms
// tick, so the budget for one emission is 1 ms (1% of the tick). The two component benchmarks,
// aggregation alone and serialisation alone, are the baselines the whole is compared with.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <random>
#include <string>

#include "backend/app_state.hpp"
#include "backend/depth_snapshot.hpp"
#include "backend/payloads.hpp"

namespace {

using namespace depthdeck;

constexpr std::size_t kDepth = 50;

const char* const kExchanges[] = {"NSDQ", "ARCA", "EDGX", "BATS", "IEX",
                                  "MEMX", "NYSE", "CSFB", "GSCO", ""};

// A book of `rows` rows in all, half per side, several exchanges quoting each price, so that
// each side has about a hundred price levels, more than the display depth.
L2Book make_book(int rows) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> tick_offset(0, 99);
    std::uniform_int_distribution<int> size(1, 50);
    L2Book book = L2Book::make("ABAT");
    const int per_side = rows / 2;
    for (int i = 0; i < per_side; ++i) {
        const char* exchange = kExchanges[i % 10];
        book.apply(DepthUpdate{i, DepthOperation::Insert, BookSide::Bid,
                               10.00 - 0.01 * tick_offset(rng), size(rng) * 100, exchange});
        book.apply(DepthUpdate{i, DepthOperation::Insert, BookSide::Ask,
                               10.01 + 0.01 * tick_offset(rng), size(rng) * 100, exchange});
    }
    return book;
}

std::shared_ptr<AppState> make_state(boost::asio::io_context& io, int rows) {
    auto state = std::make_shared<AppState>(
        io.get_executor(), kDepth, 10, false,
        AppSettings{"ws://127.0.0.1/api/ws/l2", std::nullopt, "ws://127.0.0.1/api/ws/luld"});
    state->book.set(make_book(rows));
    state->total_volume.set(1'234'567.0);
    state->vwap.set(10.0042);
    return state;
}

// The whole emission: build the payload under the state's locks and serialise it.
void BM_DepthEmission(benchmark::State& st) {
    boost::asio::io_context io;
    auto state = make_state(io, static_cast<int>(st.range(0)));
    for (auto _ : st) {
        std::string text = to_json(build_depth_update(*state));
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_DepthEmission)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Baseline 1: aggregating both sides only.
void BM_AggregateBothSides(benchmark::State& st) {
    const L2Book book = make_book(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        auto bids = L2Book::aggregate(book.bids, kDepth, true);
        auto asks = L2Book::aggregate(book.asks, kDepth, false);
        benchmark::DoNotOptimize(bids);
        benchmark::DoNotOptimize(asks);
    }
}
BENCHMARK(BM_AggregateBothSides)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Baseline 2: serialising an already built payload only.
void BM_SerialisePayload(benchmark::State& st) {
    boost::asio::io_context io;
    auto state = make_state(io, static_cast<int>(st.range(0)));
    const DepthUpdatePayload payload = build_depth_update(*state);
    for (auto _ : st) {
        std::string text = to_json(payload);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_SerialisePayload)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
