// Replay throughput without the page: the benchmark build's recording of ten minutes of the
// simulator's market at 2,000 messages a second (made at build time by make_market_recording)
//  - BM_ReadAndDecode: the recording read and every relay frame decoded (the baseline);
//  - BM_ReplaySession: a replay session at --speed max, every frame through the decoder, the
//    session's channels, the book, the statistics and the page events (emitted to a handle that
//    counts them), timed from the replay task's first status after reading (the file has been
//    scanned then)
//    to its "finished" (the pumps may still hold the last few records then), as
//    bench/measure.py's "replay" times the viewer with the page.
// Reported: recorded entries per second; after the runs the session-to-baseline ratio.
//
//   replay_bench [--recording=PATH] [google benchmark options]
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "backend/app_state.hpp"
#include "backend/replay.hpp"
#include "backend/session.hpp"
#include "depthdeck/config.hpp"
#include "depthdeck/log.hpp"
#include "depthdeck/recording_reader.hpp"
#include "depthdeck/relay_protocol.hpp"

namespace {

using namespace depthdeck;

using Clock = std::chrono::steady_clock;

std::string g_recording = DEPTHDECK_MARKET_RECORDING;
std::map<std::string, double> g_rates;

// Counts the page events; tells when the replay has finished.
class CountingApp final : public AppHandle {
public:
    ErrorText emit(std::string_view name, std::string payload) override {
        events.fetch_add(1, std::memory_order_relaxed);
        if (name != "replay-status") return std::nullopt;
        // The replay task's statuses come one at a time; those while the file is read come first.
        if (!started && payload.find("\"reading\"") == std::string::npos) started = Clock::now();
        if (payload.find("\"finished\"") != std::string::npos && !told.exchange(true)) {
            finished.set_value(Clock::now() - *started);
        }
        return std::nullopt;
    }
    ErrorText set_title(std::string) override { return std::nullopt; }
    ErrorText set_always_on_top(bool) override { return std::nullopt; }
    ErrorText close_window() override { return std::nullopt; }
    ErrorText set_zoom(int) override { return std::nullopt; }

    std::atomic<std::uint64_t> events{0};
    std::atomic<bool> told{false};
    std::optional<Clock::time_point> started;
    std::promise<Clock::duration> finished;
};

// Entries a second over the timed part of a run, as a counter and for the closing ratio.
void report_rate(benchmark::State& state, const char* name, double entries, Clock::duration timed) {
    const double rate = entries / std::chrono::duration<double>(timed).count();
    state.counters["entries_per_s"] = rate;
    g_rates[name] = rate;
}

void BM_ReadAndDecode(benchmark::State& state) {
    std::uint64_t entries = 0;
    const auto started = Clock::now();
    for (auto _ : state) {
        RecordingReader reader(g_recording);
        while (auto entry = reader.next()) {
            ++entries;
            if (entry->feed == RecordFeed::L2 && entry->event == RecordEvent::Frame) {
                benchmark::DoNotOptimize(decode_relay_frame(entry->text));
            } else if (entry->feed == RecordFeed::Luld) {
                benchmark::DoNotOptimize(decode_luld_frame(entry->text));
            }
        }
    }
    report_rate(state, "read_decode", static_cast<double>(entries), Clock::now() - started);
}

void BM_ReplaySession(benchmark::State& state) {
    const RecordingSummary summary = scan_recording(g_recording);
    if (summary.error) {
        state.SkipWithError(summary.error->c_str());
        return;
    }
    asio::io_context io(1);
    auto guard = asio::make_work_guard(io);
    std::thread runtime([&] { io.run(); });
    std::uint64_t events = 0;
    Clock::duration timed{};
    for (auto _ : state) {
        auto app = std::make_shared<CountingApp>();
        auto app_state = std::make_shared<AppState>(io.get_executor(), 15, 10, false, AppSettings{});
        app_state->replay = std::make_shared<Replay>(io.get_executor(), g_recording, config::kReplaySpeedMax);
        auto done = app->finished.get_future();
        (void)spawn_task(io.get_executor(), start_replay(app, app_state), "bench replay");
        timed += done.get();
        state.PauseTiming();
        events += app->events.load();
        std::promise<void> stopped;
        (void)spawn_task(io.get_executor(),
                         [](std::shared_ptr<AppState> s, std::promise<void>& p) -> asio::awaitable<void> {
                             co_await disconnect_inner(s);
                             p.set_value();
                         }(app_state, stopped),
                         "bench stop");
        stopped.get_future().wait();
        state.ResumeTiming();
    }
    guard.reset();
    runtime.join();
    report_rate(state, "session", static_cast<double>(summary.entries * state.iterations()), timed);
    state.counters["events_per_run"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_ReadAndDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ReplaySession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--recording=", 12) == 0) g_recording = argv[i] + 12;
    }
    logging::set_sinks({}, spdlog::level::warn);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_rates.count("read_decode") && g_rates.count("session")) {
        std::printf("replay session / read+decode baseline: %.2f (entries per second %.0f vs %.0f)\n",
                    g_rates["session"] / g_rates["read_decode"], g_rates["session"], g_rates["read_decode"]);
    }
    return 0;
}
