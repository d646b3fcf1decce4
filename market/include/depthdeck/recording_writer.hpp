// The recorder: takes the frames and connection events of the running feeds and writes them as
// a recording (see recording.hpp) on a thread of its own. However the recording ends (closed,
// or destroyed), every connection it saw open and not closed gets its close line ("shutdown"). The feeds hand entries over through a
// bounded queue and never wait for the disk: when the sink fails, or the writer falls more than
// the queue behind, the recording stops (what was queued before an overflow is still written),
// with one WARN line and one call of the `stopped` callback, and later offers are dropped.
// Thread-safety: offer() and the queries may be called from any thread at once; the callback is
// called from the thread that saw the failure (a feed's or the writer's) and must not block.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "depthdeck/recording.hpp"

namespace depthdeck {

// Where the recording's bytes go, on the writer's thread (each may block). `write` takes bytes,
// `flush` hands what was written to the file (a reader sees it from then on), `finish` flushes and
// closes; each returns false on failure. Nothing is called after `finish`.
struct RecordSink {
    std::function<bool(std::string_view)> write;
    std::function<bool()> flush;
    std::function<bool()> finish;
};

// A sink writing a new file (mode 0600), zstd-compressed when `path` ends in ".zst"; or the
// reason it cannot be created. Nothing that exists is ever opened: when `path` names a regular
// file, the recording goes beside it under the first free numbered name (numbered_record_path);
// anything else at `path` (a symbolic link, a FIFO, a directory) is refused. A write that fails
// (a full disk) leaves the file ending at a line boundary, a compressed one with its frame ended.
struct OpenedSink {
    std::optional<RecordSink> sink;
    std::string error;
    std::string path;  // the file written: `path`, or the numbered name beside it
};
OpenedSink open_record_file(const std::string& path);

// `path` with "-<number>" before the extensions of its file name ("s.jsonl.zst" -> "s-2.jsonl.zst").
std::string numbered_record_path(const std::string& path, unsigned number);
// How many numbered names are tried beside an existing recording.
inline constexpr unsigned kMaxRecordPathNumber = 999;

inline constexpr std::size_t kRecordQueueCapacity = 100'000;
// What was written reaches the file at least this often (while entries come, and once after).
inline constexpr std::chrono::milliseconds kRecordFlushInterval{100};

class Recorder {
public:
    using Stopped = std::function<void(const std::string& reason)>;

    Recorder(RecordSink sink, Stopped stopped, std::size_t queue_capacity = kRecordQueueCapacity);
    // Writes the close lines of the connections still open and what is queued (unless the sink
    // failed), finishes the sink and joins the writer (so it waits for a stalled sink).
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Queues one entry stamped with the current time, without waiting. The text of an open or
    // close event passes the URL masking (it may name a URL); a frame's is kept as received.
    // False when the recording has stopped.
    bool offer(RecordFeed feed, std::string_view symbol, RecordEvent event, std::string_view text);
    // Queues one tick of the depth pump (see recording.hpp), like offer.
    bool offer_tick(std::string_view symbol, std::uint64_t applied);

    // Writes the close lines of the connections still open and what is queued and finishes the
    // file, waiting at most `limit` for a slow disk (the process may end right after); later
    // offers are dropped. True when the file was finished.
    bool close(std::chrono::milliseconds limit);

    // True until the recording stops; then why it stopped.
    bool recording() const;
    std::optional<std::string> stop_reason() const;

private:
    struct Pending {
        std::chrono::steady_clock::time_point steady{};
        std::chrono::system_clock::time_point wall{};
        RecordFeed feed = RecordFeed::L2;
        std::string symbol{};
        RecordEvent event = RecordEvent::Frame;
        std::string text{};
        std::uint64_t applied = 0;
    };
    // Stamps `entry` with the current time and queues it (see offer).
    bool queue(Pending entry);

    void run();
    // Marks the recording stopped (once) and reports it; call without holding the mutex.
    void stop_with(const std::string& reason);
    // Keeps open_connections_ up to date with a queued entry; call holding the mutex.
    void note_connection(RecordFeed feed, const std::string& symbol, RecordEvent event);
    // Asks the writer to finish, after queueing a close line for every connection still open;
    // call holding the mutex.
    void begin_closing();

    RecordSink sink_;
    Stopped stopped_;
    const std::size_t capacity_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Pending> queue_;
    bool closing_ = false;    // the destructor asks the writer to finish
    bool stopped_flag_ = false;  // the recording stopped: offers are dropped
    bool writer_done_ = false;   // the writer has finished the file (or given up on it)
    std::condition_variable done_;
    std::optional<std::string> reason_;
    // The connections (feed and symbol) whose open was queued and whose close was not.
    std::vector<std::pair<RecordFeed, std::string>> open_connections_;
    std::thread writer_;  // last: started once everything above exists
};

// The tap through which one feed of one symbol offers its entries to `recorder`; an empty tap
// when there is no recorder.
RecordTap record_tap(std::shared_ptr<Recorder> recorder, RecordFeed feed, std::string symbol);

// The tap through which the depth pump of one symbol's session notes its ticks to `recorder`;
// an empty tap when there is no recorder.
TickTap tick_tap(std::shared_ptr<Recorder> recorder, std::string symbol);

// A recorder writing to `path` (or beside it, see open_record_file); or the reason the file
// cannot be created.
struct OpenedRecorder {
    std::shared_ptr<Recorder> recorder;
    std::string error;
    std::string path;  // the file written
};
OpenedRecorder open_recorder(const std::string& path, Recorder::Stopped stopped);

}  // namespace depthdeck
