/*
 * Plays one client's share of a recording back at a chosen pace. next_entry() skips to the next
 * frame of the wanted feed and symbol, and produce() holds it in pending_ until it is due, then
 * hands out one text per call. recorded_symbol() decides which symbol's frames a subscriber gets.
 */
#include "recorded_feed.hpp"

#include <algorithm>
#include <utility>

namespace depthdeck::relay_sim {

RecordedFeed::RecordedFeed(const Options& opt, RecordFeed feed, std::string symbol, Clock::time_point now)
    : opt_(opt), feed_(feed), symbol_(std::move(symbol)),
      reader_(std::make_unique<RecordingReader>(opt.replay_file)), start_(now) {}

std::optional<RecordEntry> RecordedFeed::next_entry() {
    for (bool restarted = false;;) {
        while (std::optional<RecordEntry> entry = reader_->next()) {
            if (entry->feed == feed_ && entry->event == RecordEvent::Frame && entry->symbol == symbol_) {
                return entry;
            }
        }
        // A recording without a frame of this feed is not read again and again.
        if (!opt_.replay_loop || restarted) return std::nullopt;
        restarted = true;
        reader_ = std::make_unique<RecordingReader>(opt_.replay_file);
        // Makes produce() take the new pass's first frame as its time zero.
        base_t_ = -1;
    }
}

bool RecordedFeed::produce(Clock::time_point now, std::string& out, Clock::time_point& deadline) {
    if (over_) return false;
    if (!pending_) {
        pending_ = next_entry();
        if (!pending_) {
            over_ = true;
            return false;
        }
    }
    if (base_t_ < 0) {
        base_t_ = pending_->t_ns;
        start_ = now;
    }
    if (opt_.replay_speed > 0.0) {
        // A frame recorded 2 s after the first, at speed 4, falls due 0.5 s after start_.
        const auto offset = std::chrono::duration<double, std::nano>(
            static_cast<double>(pending_->t_ns - base_t_) / opt_.replay_speed);
        const auto due = start_ + std::chrono::duration_cast<Clock::duration>(offset);
        if (due > now) {
            // Can bring the caller's deadline forward but not push it back, so an earlier one
            // stands.
            deadline = std::min(deadline, due);
            return false;
        }
    }
    out = std::move(pending_->text);
    pending_.reset();
    return true;
}

std::optional<std::string> recorded_symbol(const RecordingSummary& summary, const std::string& subscribed) {
    if (std::find(summary.symbols.begin(), summary.symbols.end(), subscribed) != summary.symbols.end()) {
        return subscribed;
    }
    // A recording with a single symbol serves any subscription; with several, an unknown one gets
    // nullopt.
    if (summary.symbols.size() == 1) return summary.symbols.front();
    return std::nullopt;
}

}  // namespace depthdeck::relay_sim
