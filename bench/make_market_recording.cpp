// Writes a recording of the relay simulator's synthetic market, as the viewer's --record would
// have written it: one connection opened with its subscribe, the snapshot and company line, then
// RATE stream messages a second (with the relay's heartbeat every 5 s and a LULD band every
// second) for MINUTES minutes of recorded time, and the close at the end. Only the recorded times
// are synthetic; no time passes while it runs.
//
//   make_market_recording OUT.jsonl[.zst] [MINUTES=10] [RATE=2000] [SYMBOL=ABAT]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "depthdeck/recording.hpp"
#include "depthdeck/recording_writer.hpp"
#include "depthdeck/relay_protocol.hpp"
#include "../tools/relay_sim/market.hpp"

int main(int argc, char** argv) {
    using namespace depthdeck;
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_market_recording OUT [MINUTES] [RATE] [SYMBOL]\n");
        return 2;
    }
    const std::string path = argv[1];
    const double minutes = argc > 2 ? std::atof(argv[2]) : 10.0;
    const double rate = argc > 3 ? std::atof(argv[3]) : 2000.0;
    const std::string symbol = argc > 4 ? argv[4] : "ABAT";
    if (minutes <= 0 || rate <= 0) return 2;

    OpenedSink opened = open_record_file(path);
    if (!opened.sink) {
        std::fprintf(stderr, "make_market_recording: %s\n", opened.error.c_str());
        return 1;
    }
    RecordSink& sink = *opened.sink;
    const auto start = std::chrono::system_clock::now();
    std::string batch;
    bool ok = true;
    const auto add = [&](std::int64_t t_ns, RecordFeed feed, RecordEvent event, const std::string& text) {
        batch += encode_record_line(RecordEntry{t_ns, utc_iso8601(start + std::chrono::nanoseconds(t_ns)), feed,
                                                symbol, event, text});
        batch += '\n';
        if (batch.size() > (1u << 20)) {
            ok = ok && sink.write(batch);
            batch.clear();
        }
    };

    relay_sim::MarketFeed market(symbol, 1);
    relay_sim::LuldFeed luld(symbol, 1);
    std::string frame;
    add(0, RecordFeed::L2, RecordEvent::Open, subscribe_message(symbol));
    add(0, RecordFeed::Luld, RecordEvent::Open, subscribe_message(symbol));
    market.snapshot(frame);
    add(0, RecordFeed::L2, RecordEvent::Frame, frame);
    frame.clear();
    market.contract_info(frame);
    add(0, RecordFeed::L2, RecordEvent::Frame, frame);

    const auto messages = static_cast<std::uint64_t>(minutes * 60.0 * rate);
    const double step_ns = 1e9 / rate;
    constexpr std::int64_t kSecond = 1'000'000'000;
    std::int64_t next_ping = 5 * kSecond;
    std::int64_t next_band = 0;
    for (std::uint64_t i = 0; i < messages; ++i) {
        const auto t = static_cast<std::int64_t>(static_cast<double>(i + 1) * step_ns);
        while (next_band <= t) {
            frame.clear();
            luld.band(frame, market.mid());
            add(next_band, RecordFeed::Luld, RecordEvent::Frame, frame);
            next_band += kSecond;
        }
        if (t >= next_ping) {
            frame.clear();
            relay_sim::MarketFeed::ping(frame);
            add(next_ping, RecordFeed::L2, RecordEvent::Frame, frame);
            next_ping += 5 * kSecond;
        }
        frame.clear();
        market.next(frame);
        add(t, RecordFeed::L2, RecordEvent::Frame, frame);
    }
    const auto end = static_cast<std::int64_t>(static_cast<double>(messages + 1) * step_ns);
    add(end, RecordFeed::L2, RecordEvent::Close, std::string(kRecordedShutdown));
    add(end, RecordFeed::Luld, RecordEvent::Close, std::string(kRecordedShutdown));
    ok = ok && sink.write(batch) && sink.finish();
    if (!ok) {
        std::fprintf(stderr, "make_market_recording: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s: %llu stream messages over %.1f min\n", path.c_str(),
                static_cast<unsigned long long>(messages), minutes);
    return 0;
}
