// The recorder's queue and writer thread (see recording_writer.hpp).
#include "depthdeck/recording_writer.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "depthdeck/log.hpp"
#include "depthdeck/url.hpp"

namespace depthdeck {
namespace {

// Calls one step of the sink; an exception counts as a failure.
template <class Step>
bool sink_step(const Step& step) {
    // An exception that left the writer thread would end the program, so it becomes a plain false
    // that run() treats like a failed write.
    try {
        return step();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// The thread starts in the body, once the members are initialised, because run() uses the queue,
// mutex and sink at once. From then on the sink is used by the writer thread alone, while other
// threads reach it through queue().
Recorder::Recorder(RecordSink sink, Stopped stopped, std::size_t queue_capacity)
    : sink_(std::move(sink)), stopped_(std::move(stopped)), capacity_(queue_capacity) {
    // Reserves for 1024 entries at most, so a large capacity does not cost its memory up front.
    queue_.reserve(std::min<std::size_t>(queue_capacity, 1024));
    writer_ = std::thread([this] { run(); });
}

// Lets the writer drain the queue and finish the file before the members go. Unlike close(), the
// join has no time limit. It must not run on the writer thread, which cannot join itself.
Recorder::~Recorder() {
    {
        std::lock_guard lock(mutex_);
        begin_closing();
    }
    wake_.notify_one();
    writer_.join();
}

bool Recorder::offer(RecordFeed feed, std::string_view symbol, RecordEvent event,
                     std::string_view text) {
    // Frame text is kept exactly as received, while the text of other events goes through
    // redact_url first. The strings are built here, before queue() takes the mutex.
    return queue(Pending{.feed = feed,
                         .symbol = std::string(symbol),
                         .event = event,
                         .text = event == RecordEvent::Frame ? std::string(text) : redact_url(text)});
}

bool Recorder::offer_tick(std::string_view symbol, std::uint64_t applied) {
    return queue(Pending{.feed = RecordFeed::L2,
                         .symbol = std::string(symbol),
                         .event = RecordEvent::Tick,
                         .text = {},
                         .applied = applied});
}

// Accepts an entry unless recording has stopped or is closing. A full queue drops this entry and
// stops the recording for good, rather than leaving a silent gap in the middle of it.
bool Recorder::queue(Pending entry) {
    bool overflow = false;
    {
        std::lock_guard lock(mutex_);
        if (stopped_flag_ || closing_) return false;
        overflow = queue_.size() >= capacity_;
        // Stamped in queue order, so that the file's times never go back when two feeds record
        // at once (a reader takes a time going back for a damaged line).
        entry.steady = std::chrono::steady_clock::now();
        entry.wall = std::chrono::system_clock::now();
        if (!overflow) {
            // Done only for entries that are queued, so open_connections_ matches what the file
            // will say.
            note_connection(entry.feed, entry.symbol, entry.event);
            queue_.push_back(std::move(entry));
        }
    }
    if (overflow) {
        stop_with(fmt::format("the recording fell behind by more than {} entries", capacity_));
    }
    // Also after an overflow: the writer then finishes the file once the queue is written.
    wake_.notify_one();
    return !overflow;
}

// Turns false when stop_with() has run, not when close() was called.
bool Recorder::recording() const {
    std::lock_guard lock(mutex_);
    return !stopped_flag_;
}

std::optional<std::string> Recorder::stop_reason() const {
    std::lock_guard lock(mutex_);
    return reason_;
}

// Keeps the first reason and ignores later calls, so stopped_ is called at most once. It runs on
// the thread that hit the problem: one that was offering an entry, or the writer.
void Recorder::stop_with(const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_flag_) return;
        stopped_flag_ = true;
        reason_ = reason;
    }
    // Logging and the callback come after the mutex is released, so the callback may call
    // recording() or stop_reason() without deadlock.
    logging::target(logging::kRecording)->warn("Recording stopped: {}", reason);
    if (stopped_) stopped_(reason);
}

// Needs mutex_ held. A repeated Open adds no second item, and a Close without an Open changes
// nothing.
void Recorder::note_connection(RecordFeed feed, const std::string& symbol, RecordEvent event) {
    const auto same = [&](const auto& open) { return open.first == feed && open.second == symbol; };
    const auto found = std::find_if(open_connections_.begin(), open_connections_.end(), same);
    if (event == RecordEvent::Open && found == open_connections_.end()) {
        open_connections_.emplace_back(feed, symbol);
    } else if (event == RecordEvent::Close && found != open_connections_.end()) {
        open_connections_.erase(found);
    }
}

// Needs mutex_ held. Setting closing_ first makes a second call, such as the destructor's after
// close(), do nothing.
void Recorder::begin_closing() {
    if (closing_) return;
    closing_ = true;
    if (stopped_flag_) return;
    const auto steady = std::chrono::steady_clock::now();
    const auto wall = std::chrono::system_clock::now();
    for (auto& [feed, symbol] : open_connections_) {
        // Gives each connection still open a Close entry, so the recording does not end with it
        // left open. These bypass the capacity check, and their time is taken under the mutex, so
        // it is not before that of entries already queued.
        queue_.push_back(Pending{steady, wall, feed, std::move(symbol), RecordEvent::Close,
                                 std::string(kRecordedShutdown)});
    }
    open_connections_.clear();
}

// True means that the writer ended within the limit and nothing stopped the recording. After a
// timeout the writer goes on, and the destructor waits for it.
bool Recorder::close(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    begin_closing();
    wake_.notify_one();
    return done_.wait_for(lock, limit, [this] { return writer_done_; }) && !stopped_flag_;
}

void Recorder::run() {
    using Clock = std::chrono::steady_clock;
    std::vector<Pending> batch;
    std::string bytes;
    bool sink_ok = true;
    bool unflushed = false;
    Clock::time_point flushed_at = Clock::now();
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            const auto ready = [this] { return !queue_.empty() || closing_ || stopped_flag_; };
            // With unflushed data the wait ends at the flush deadline even if no entry arrives, so
            // a quiet feed does not hold back its last lines.
            if (unflushed) {
                wake_.wait_until(lock, flushed_at + kRecordFlushInterval, ready);
            } else {
                wake_.wait(lock, ready);
            }
            if (queue_.empty() && (closing_ || stopped_flag_)) break;  // everything queued is written
            // Takes the whole queue in one swap, so encoding and disk writes happen without the
            // mutex and offering threads are not held up by them. The cleared batch hands its
            // storage back to the queue on the next swap.
            batch.swap(queue_);
        }
        // After a failure, entries still queued are thrown away; the loop then ends because
        // stop_with() has set stopped_flag_.
        if (!sink_ok) {
            batch.clear();
            continue;
        }
        if (!batch.empty()) {
            // Encodes the batch into one buffer that is reused, so the sink gets one write per
            // batch, not one per line.
            bytes.clear();
            for (const Pending& p : batch) {
                const RecordEntry entry{
                    .t_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(p.steady - started_).count(),
                    .wall = utc_iso8601(p.wall),
                    .feed = p.feed,
                    .symbol = p.symbol,
                    .event = p.event,
                    .text = p.text,
                    .applied = p.applied};
                bytes += encode_record_line(entry);
                bytes += '\n';
            }
            batch.clear();
            sink_ok = sink_step([&] { return sink_.write(bytes); });
            unflushed = true;
        }
        // Flushes at most once per interval, however many batches were written in it.
        if (sink_ok && unflushed && Clock::now() - flushed_at >= kRecordFlushInterval) {
            sink_ok = sink_step(sink_.flush);
            unflushed = false;
            flushed_at = Clock::now();
        }
        if (!sink_ok) stop_with("cannot write the recording (disk full or gone?)");
    }
    // A failed sink is not finished; the file is closed when the sink goes.
    if (sink_ok && !sink_step(sink_.finish)) stop_with("cannot finish the recording file");
    // Set after finish and under the mutex, so close() sees it only when the file work is over and
    // cannot miss the notification.
    std::lock_guard lock(mutex_);
    writer_done_ = true;
    done_.notify_all();
}

// The tap shares ownership, so the recorder lives at least as long as its taps. The result of
// offer() is dropped: a feed carries on when recording has stopped. A null recorder gives an empty
// tap.
RecordTap record_tap(std::shared_ptr<Recorder> recorder, RecordFeed feed, std::string symbol) {
    if (!recorder) return {};
    return [recorder = std::move(recorder), feed, symbol = std::move(symbol)](RecordEvent event,
                                                                                std::string_view text) {
        (void)recorder->offer(feed, symbol, event, text);
    };
}

TickTap tick_tap(std::shared_ptr<Recorder> recorder, std::string symbol) {
    if (!recorder) return {};
    return [recorder = std::move(recorder), symbol = std::move(symbol)](std::uint64_t applied) {
        (void)recorder->offer_tick(symbol, applied);
    };
}

// On failure the recorder is null and the error is filled in; on success the error is empty and
// the path is the one the sink reports.
OpenedRecorder open_recorder(const std::string& path, Recorder::Stopped stopped) {
    OpenedSink opened = open_record_file(path);
    if (!opened.sink) return {nullptr, std::move(opened.error), {}};
    return {std::make_shared<Recorder>(std::move(*opened.sink), std::move(stopped)), {},
            std::move(opened.path)};
}

}  // namespace depthdeck
