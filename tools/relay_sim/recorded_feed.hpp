// The simulator's replay of a recording ("--replay"): the recorded text frames of one feed (l2 or
// luld) and one symbol, sent at the recorded pace times the speed, from the subscribe on; with
// --loop the recording starts over at its end. Connection events in the recording are not sent.
// Thread-safety: one per connection, used on the server's one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "depthdeck/recording_reader.hpp"
#include "options.hpp"

namespace depthdeck::relay_sim {

class RecordedFeed {
public:
    using Clock = std::chrono::steady_clock;

    // `symbol` is the recorded symbol to send (see recorded_symbol).
    RecordedFeed(const Options& opt, RecordFeed feed, std::string symbol, Clock::time_point now);

    // Sets `out` to the next frame when one is due at `now` and returns true; otherwise lowers
    // `deadline` to when the next one is due (leaves it when the recording is over).
    bool produce(Clock::time_point now, std::string& out, Clock::time_point& deadline);

private:
    // The next entry of this feed and symbol, starting over at the end when looping.
    std::optional<RecordEntry> next_entry();

    const Options& opt_;
    RecordFeed feed_;
    std::string symbol_;
    std::unique_ptr<RecordingReader> reader_;
    std::optional<RecordEntry> pending_;
    std::int64_t base_t_ = -1;  // recording time sent at `start_`
    Clock::time_point start_;
    bool over_ = false;
};

// The recorded symbol a client subscribing to `subscribed` gets: that symbol when the recording
// has it, else the recording's only symbol; nothing when neither.
std::optional<std::string> recorded_symbol(const RecordingSummary& summary, const std::string& subscribed);

}  // namespace depthdeck::relay_sim
