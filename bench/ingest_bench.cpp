// Ingest throughput: the relay simulator streams N depth frames as fast as it can (market mode,
// --rate 0 --count N, with its usual trades, volume and heartbeats in between), and
//  - BM_BareBeastRead: a plain Beast client reads and discards every frame (the baseline);
//  - BM_RelayPipeline: the relay task reads, decodes and delivers the records on the session's
//    channels, and a consumer applies every depth record to an L2Book (the real path).
// BM_RelayPipeline's argument is the number of runtime threads (the application runs a pool of
// several; the ratio below uses 2). Each iteration is one connection, timed from the connection
// attempt to the N-th live depth frame handled. Reported per run: depth frames per second and process CPU time per million
// depth frames (getrusage, all threads of this process; the simulator is another process).
// After the runs it prints the pipeline-to-baseline throughput ratio with its target.
//
//   ingest_bench [--frames=N] [google benchmark options]
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "../tests/support/relay_sim_process.hpp"
#include "depthdeck/book.hpp"
#include "depthdeck/log.hpp"
#include "depthdeck/relay_protocol.hpp"
#include "depthdeck/runtime.hpp"
#include "depthdeck/ws_client.hpp"
#include "depthdeck/ws_connection.hpp"

namespace {

using namespace depthdeck;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::uint64_t g_frames = 200000;       // live depth frames per connection
std::uint64_t g_snapshot_rows = 0;     // depth records the snapshot adds (measured at start)
std::uint16_t g_port = 0;

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool is_depth_frame(const beast::flat_buffer& buffer) {
    static constexpr std::string_view kPrefix = R"({"type":"depth")";
    const auto data = buffer.data();
    return data.size() >= kPrefix.size() &&
           std::memcmp(data.data(), kPrefix.data(), kPrefix.size()) == 0;
}

// Connects, subscribes and reads until `depth_frames` depth frames have arrived. When
// `snapshot_rows` is given, the first frame (the snapshot) is decoded and its rows counted.
asio::awaitable<void> bare_read(std::uint64_t depth_frames, std::uint64_t* snapshot_rows) {
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    auto addresses = co_await resolver.async_resolve("127.0.0.1", std::to_string(g_port), asio::use_awaitable);
    websocket::stream<beast::tcp_stream> ws(ex);
    co_await beast::get_lowest_layer(ws).async_connect(addresses, asio::use_awaitable);
    ws.read_message_max(kMaxRelayMessageBytes);
    co_await ws.async_handshake("127.0.0.1", "/api/ws/l2", asio::use_awaitable);
    ws.text(true);
    const std::string subscribe = subscribe_message("ABAT");
    co_await ws.async_write(asio::buffer(subscribe), asio::use_awaitable);
    beast::flat_buffer buffer;
    std::uint64_t seen = 0;
    bool first = true;
    while (seen < depth_frames) {
        buffer.clear();
        co_await ws.async_read(buffer, asio::use_awaitable);
        if (first && snapshot_rows) {
            auto decoded = decode_relay_frame(beast::buffers_to_string(buffer.data()));
            if (auto* rows = std::get_if<SnapshotRows>(&decoded)) *snapshot_rows = rows->rows.size();
        }
        first = false;
        if (is_depth_frame(buffer)) ++seen;
    }
    co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
}

struct Measure {
    Clock::time_point wall_start = Clock::now();
    double cpu_start = process_cpu_seconds();
    void finish(benchmark::State& state, double* frames_per_s, double* cpu_ms_per_million) {
        const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
        const double cpu = process_cpu_seconds() - cpu_start;
        state.SetIterationTime(wall);
        *frames_per_s += static_cast<double>(g_frames) / wall;
        *cpu_ms_per_million += cpu * 1e3 / (static_cast<double>(g_frames) / 1e6);
    }
};

void report(benchmark::State& state, double frames_per_s, double cpu_ms_per_million) {
    const double n = static_cast<double>(state.iterations());
    state.counters["depth_frames_per_s"] = frames_per_s / n;
    state.counters["cpu_ms_per_M_frames"] = cpu_ms_per_million / n;
}

void BM_BareBeastRead(benchmark::State& state) {
    double rate = 0, cpu = 0;
    for (auto _ : state) {
        asio::io_context io;
        Measure m;
        auto done = asio::co_spawn(io, bare_read(g_frames, nullptr), asio::use_future);
        io.run();
        done.get();
        m.finish(state, &rate, &cpu);
    }
    report(state, rate, cpu);
}

// Drains a channel the benchmark does not look at, so that its sender never waits.
template <class T>
asio::awaitable<void> drain(ChannelReceiver<T> rx) {
    for (;;) {
        std::optional<T> item = co_await rx.receive();
        if (!item) break;
    }
}

// The depth pump's work without its display: every record applied to the book.
asio::awaitable<void> apply_depth(ChannelReceiver<DepthUpdate> rx, std::uint64_t target,
                                  std::shared_ptr<std::promise<void>> reached) {
    L2Book book = L2Book::make("ABAT");
    std::uint64_t applied = 0;
    bool signalled = false;
    for (;;) {
        std::optional<DepthUpdate> update = co_await rx.receive();
        if (!update) break;
        book.apply(*update);
        if (++applied == target && !signalled) {
            signalled = true;
            reached->set_value();
        }
    }
    benchmark::DoNotOptimize(book.update_count);
}

void BM_RelayPipeline(benchmark::State& state) {
    double rate = 0, cpu = 0;
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        asio::io_context io;
        auto work = asio::make_work_guard(io);
        std::vector<std::thread> pool;
        for (int i = 0; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
        Executor ex = io.get_executor();

        Measure m;
        auto [stop_tx, stop_rx] = make_watch(ex, false);
        auto [dtx, drx] = make_channel<DepthUpdate>(ex, kDepthChannelCapacity);
        auto [ttx, trx] = make_channel<TradeUpdate>(ex, kTradeChannelCapacity);
        auto [vtx, vrx] = make_channel<RtVolumeUpdate>(ex, kVolumeChannelCapacity);
        auto [itx, irx] = make_channel<CompanyInfo>(ex, kInfoChannelCapacity);
        auto reached = std::make_shared<std::promise<void>>();
        auto reached_future = reached->get_future();
        const std::string url = "ws://127.0.0.1:" + std::to_string(g_port) + "/api/ws/l2";
        auto relay = spawn_task(ex,
                                subscribe("ABAT", url, std::move(stop_rx),
                                          RelaySenders{.depth = std::move(dtx),
                                                       .trades = std::move(ttx),
                                                       .volume = std::move(vtx),
                                                       .info = std::move(itx)}),
                                "relay");
        auto depth = spawn_task(ex, apply_depth(std::move(drx), g_snapshot_rows + g_frames, reached), "depth");
        auto trades = spawn_task(ex, drain(std::move(trx)), "trades");
        auto volume = spawn_task(ex, drain(std::move(vrx)), "volume");
        auto info = spawn_task(ex, drain(std::move(irx)), "info");

        const bool ok = reached_future.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
        if (ok) m.finish(state, &rate, &cpu);

        stop_tx.send(true);
        auto joined = asio::co_spawn(
            ex,
            [](TaskHandle r, TaskHandle d, TaskHandle t, TaskHandle v, TaskHandle i) -> asio::awaitable<void> {
                co_await r.join();  // ends its channels, so the consumers end too
                co_await d.join();
                co_await t.join();
                co_await v.join();
                co_await i.join();
            }(std::move(relay), std::move(depth), std::move(trades), std::move(volume), std::move(info)),
            asio::use_future);
        joined.wait_for(std::chrono::seconds(10));
        work.reset();
        io.stop();
        for (auto& t : pool) t.join();
        if (!ok) {
            state.SkipWithError("the pipeline did not deliver every frame within two minutes");
            break;
        }
    }
    report(state, rate, cpu);
}

BENCHMARK(BM_BareBeastRead)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayPipeline)->Arg(1)->Arg(2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Console output as usual, plus each run's frames per second for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            auto it = run.counters.find("depth_frames_per_s");
            if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    // Our own option first: --frames=N.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--frames=", 9) == 0) {
            g_frames = std::strtoull(argv[i] + 9, nullptr, 10);
        } else {
            args.push_back(argv[i]);
        }
    }
    int args_count = static_cast<int>(args.size());
    benchmark::Initialize(&args_count, args.data());

    logging::set_sinks({}, spdlog::level::off);  // the relay task's lines are not measured here
    auto sim = depthdeck::testing::RelaySim::start(
        {"--mode", "market", "--rate", "0", "--count", std::to_string(g_frames)});
    g_port = sim.port();
    {
        asio::io_context io;
        auto probe = asio::co_spawn(io, bare_read(1, &g_snapshot_rows), asio::use_future);
        io.run();
        probe.get();
    }
    std::printf("simulator: depthdeck-relay-sim --mode market --rate 0 --count %llu (snapshot rows: %llu)\n",
                static_cast<unsigned long long>(g_frames), static_cast<unsigned long long>(g_snapshot_rows));

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto bare = reporter.rates.find("BM_BareBeastRead/iterations:3/manual_time");
    const auto pipe = reporter.rates.find("BM_RelayPipeline/2/iterations:3/manual_time");
    if (bare != reporter.rates.end() && pipe != reporter.rates.end() && bare->second > 0) {
        std::printf("\nratio pipeline/bare (depth frames per second)   %.2f   target >= 0.60\n",
                    pipe->second / bare->second);
    } else {
        std::printf("\nratio: not computed (both benchmarks must run)\n");
    }
    return 0;
}
