// Tests of recordings: the line format, the writer (masking, zstd, close lines, its bounded queue
// under a stalled, failing or full disk, the record path) and the reader's handling of bad input.
#include "depthdeck/recording.hpp"
#include "depthdeck/recording_reader.hpp"
#include "depthdeck/recording_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <future>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "big_recording.hpp"
#include <zstd.h>

#include "log_capture.hpp"
#include "relay_sim_process.hpp"
#include "temp_dir.hpp"

namespace depthdeck {
namespace {

using testing::LogCapture;
using testing::TempDir;

using testing::file_text;

// Collects entries until next() gives none. Damaged lines don't show up here, because the reader
// skips them; tests that care about them look at bad_lines in a scan_recording summary.
std::vector<RecordEntry> read_all(const std::string& path) {
    RecordingReader reader(path);
    EXPECT_FALSE(reader.error()) << *reader.error();
    std::vector<RecordEntry> entries;
    while (auto entry = reader.next()) entries.push_back(std::move(*entry));
    return entries;
}

TEST(RecordLine, RoundTripsEveryFieldInTheDeclaredOrder) {
    // The text holds a newline, quotes and a control byte, all of which JSON must escape, so the
    // round trip fails if one of them is written raw.
    const RecordEntry entry{1500, "2026-01-02T03:04:05.000006Z", RecordFeed::Luld, "ABAT",
                            RecordEvent::Close, "line\n\"quoted\"\x01"};
    const std::string line = encode_record_line(entry);
    EXPECT_THAT(line, ::testing::StartsWith(R"({"t":1500,"wall":"2026-01-02T03:04:05.000006Z","feed":"luld","symbol":"ABAT","event":"close","text":)"));
    // A recording holds one entry per line, so a raw newline inside the text would cut the entry
    // in two. The encoder adds no line end of its own either.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(decode_record_line(line), entry);
}

TEST(RecordLine, ATickCarriesTheDepthRecordsApplied) {
    const RecordEntry tick{.t_ns = 7,
                           .wall = "2026-01-02T03:04:05.000006Z",
                           .feed = RecordFeed::L2,
                           .symbol = "ABAT",
                           .event = RecordEvent::Tick,
                           .text = "",
                           .applied = 42};
    const std::string line = encode_record_line(tick);
    EXPECT_THAT(line, ::testing::EndsWith(R"("event":"tick","text":"","applied":42})"));
    EXPECT_EQ(decode_record_line(line), tick);
    // A tick without its count, or with something else than a count, is not a whole entry.
    const std::string head = R"({"t":1,"wall":"w","feed":"l2","symbol":"ABAT","event":"tick","text":"")";
    // In order: no count at all, a negative one, a string and a fraction. The head lacks its
    // closing brace so that each variant can finish the object.
    for (const std::string& bad : {head + "}", head + R"(,"applied":-1})", head + R"(,"applied":"3"})",
                                   head + R"(,"applied":1.5})"}) {
        EXPECT_FALSE(decode_record_line(bad)) << bad;
    }
}

TEST(RecordLine, WallClockIsUtcWithMicroseconds) {
    // The value is in microseconds: 1,700,000,000 whole seconds give 22:13:20 on 2023-11-14, and
    // the remaining 123,456 become the six digits after the point.
    const std::chrono::system_clock::time_point at{std::chrono::microseconds(1'700'000'000'123'456)};
    EXPECT_EQ(utc_iso8601(at), "2023-11-14T22:13:20.123456Z");
}

// Writes `frames` through a recorder on `path`, closing it before returning.
void record(const std::string& path, const std::vector<std::string>& frames) {
    // The recorder is closed by the destructor of `opened` on return. The L2 connection is opened
    // here and never closed, so that adds one close line: n frames give n + 3 entries. A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    OpenedRecorder opened = open_recorder(path, {});
    ASSERT_TRUE(opened.recorder) << opened.error;
    Recorder& r = *opened.recorder;
    EXPECT_TRUE(r.offer(RecordFeed::L2, "ABAT", RecordEvent::Open,
                        "ws://127.0.0.1:1/api/ws/l2?api_key=s3cr3tKEY subscribe"));
    for (const auto& frame : frames) EXPECT_TRUE(r.offer(RecordFeed::L2, "ABAT", RecordEvent::Frame, frame));
    EXPECT_TRUE(r.offer(RecordFeed::Luld, "ABAT", RecordEvent::Close, "lost ws://h/?api_key=s3cr3tKEY"));
    EXPECT_TRUE(r.recording());
}

TEST(Recorder, WritesEveryEntryInOrderPlainAndCompressedWithoutTheKey) {
    TempDir dir;
    const std::vector<std::string> frames{R"({"type":"depth","symbol":"ABAT"})", "not json, kept as is"};
    // The name's ending alone chooses between plain text and zstd; everything else expected of the
    // two files is the same.
    for (const char* name : {"session.jsonl", "session.jsonl.zst"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        record(path, frames);
        const std::string bytes = file_text(path);
        EXPECT_EQ(bytes.find("s3cr3tKEY"), std::string::npos);
        // These four bytes are the zstd magic number. Comparing the two conditions checks both
        // directions: the .zst file must start with them and the plain file must not.
        EXPECT_EQ(bytes.rfind("\x28\xB5\x2F\xFD", 0) == 0, std::string(name).ends_with(".zst"));

        const auto entries = read_all(path);
        // One open, two frames and the Luld close from record(), plus the close line added for L2.
        // Luld gets none, as it never had an open.
        ASSERT_EQ(entries.size(), 5u);
        EXPECT_EQ(entries[0].event, RecordEvent::Open);
        // The mask is looked for in the decoded text, because in a compressed file the raw bytes
        // need not show the text as it was written.
        EXPECT_THAT(entries[0].text, ::testing::HasSubstr("api_key=***"));
        EXPECT_EQ(entries[1].text, frames[0]);
        EXPECT_EQ(entries[2].text, frames[1]);
        EXPECT_EQ(entries[3].feed, RecordFeed::Luld);
        EXPECT_EQ(entries[3].event, RecordEvent::Close);
        // The relay connection, still open when the recorder went, got its close line.
        EXPECT_EQ(entries[4].feed, RecordFeed::L2);
        EXPECT_EQ(entries[4].event, RecordEvent::Close);
        EXPECT_EQ(entries[4].text, kRecordedShutdown);
        // Neighbouring entries may share a time; it must only never go back, which a reader would
        // count as damage.
        for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LE(entries[i - 1].t_ns, entries[i].t_ns);
        EXPECT_THAT(entries[0].wall, ::testing::MatchesRegex(R"(....-..-..T..:..:..\.......Z)"));
    }
}

TEST(Recorder, WhatIsWrittenReachesTheFileWhileRecordingAndCloseFinishesIt) {
    TempDir dir;
    const std::string path = dir.file("live.jsonl.zst");
    OpenedRecorder opened = open_recorder(path, {});
    ASSERT_TRUE(opened.recorder);
    // Only frames and no open, so closing adds no close line and the count of three holds both
    // before and after close().
    for (int i = 0; i < 3; ++i) opened.recorder->offer(RecordFeed::L2, "ABAT", RecordEvent::Frame, "f");
    // Readable while the recorder is still open (the process may end without closing it).
    ASSERT_TRUE(testing::wait_until([&] { return scan_recording(path).entries == 3; }));
    EXPECT_TRUE(opened.recorder->close(std::chrono::seconds(5)));
    // An offer after close() is refused and leaves no trace: the scan below still finds three
    // entries.
    EXPECT_FALSE(opened.recorder->offer(RecordFeed::L2, "ABAT", RecordEvent::Frame, "late"));
    const RecordingSummary summary = scan_recording(path);
    EXPECT_EQ(summary.entries, 3u);
    EXPECT_EQ(summary.bad_lines, 0u);
}

// Two feeds recording at once (each from its own thread): the file's times never go back, so
// a reader finds no damaged line.
TEST(Recorder, FeedsRecordingAtOnceWriteTimesInFileOrder) {
    TempDir dir;
    const std::string path = dir.file("both.jsonl");
    constexpr int kPerFeed = 2000;
    {
        OpenedRecorder opened = open_recorder(path, {});
        ASSERT_TRUE(opened.recorder) << opened.error;
        Recorder& r = *opened.recorder;
        // Both threads wait here for each other, so that their offers overlap instead of one feed
        // finishing before the other starts.
        std::latch start(2);
        const auto feed = [&](RecordFeed which) {
            start.arrive_and_wait();
            for (int i = 0; i < kPerFeed; ++i) r.offer(which, "ABAT", RecordEvent::Frame, "{}");
        };
        auto l2 = std::async(std::launch::async, feed, RecordFeed::L2);
        auto luld = std::async(std::launch::async, feed, RecordFeed::Luld);
        // Both feeds must be done before close(), since offers made after it are refused and the
        // total would fall short of 4000.
        l2.get();
        luld.get();
        EXPECT_TRUE(r.close(std::chrono::seconds(5)));
    }
    const RecordingSummary summary = scan_recording(path);
    EXPECT_EQ(summary.entries, 2u * kPerFeed);
    // The reader counts a line whose time is earlier than the one before as bad, so zero bad lines
    // shows that times were given out in the order the lines were written.
    EXPECT_EQ(summary.bad_lines, 0u);
}

TEST(Recorder, NotesTheDepthPumpsTicksAmongTheFrames) {
    TempDir dir;
    const std::string path = dir.file("ticks.jsonl.zst");
    {
        OpenedRecorder opened = open_recorder(path, {});
        ASSERT_TRUE(opened.recorder) << opened.error;
        // Both taps feed the same recorder, which is what keeps ticks and frames in one order;
        // with separate recorders their places relative to each other would be lost.
        const RecordTap frames = record_tap(opened.recorder, RecordFeed::L2, "ABAT");
        const TickTap ticks = tick_tap(opened.recorder, "ABAT");
        note(frames, RecordEvent::Frame, "a");
        ticks(1);
        note(frames, RecordEvent::Frame, "b");
        note(frames, RecordEvent::Frame, "c");
        ticks(3);
        EXPECT_TRUE(opened.recorder->close(std::chrono::seconds(5)));
    }
    const auto entries = read_all(path);
    std::vector<std::string> seen;
    for (const auto& e : entries) {
        // Ticks have an empty text and are shown by their count, frames by their text, so one
        // comparison checks order, texts and counts together.
        seen.push_back(e.event == RecordEvent::Tick ? "tick " + std::to_string(e.applied) : e.text);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "tick 1", "b", "c", "tick 3"}));
    EXPECT_TRUE(scan_recording(path).has_ticks);
    EXPECT_FALSE(tick_tap(nullptr, "ABAT")) << "nobody records: no tap";
}

// However the recording ends (closed, or the recorder destroyed), each connection seen open and
// not closed gets one close line, after everything it recorded; one that closed gets none more.
TEST(Recorder, EveryOpenConnectionGetsItsCloseLineAtTheEnd) {
    TempDir dir;
    for (const bool closed_explicitly : {true, false}) {
        SCOPED_TRACE(closed_explicitly ? "closed" : "destroyed");
        // Each round needs its own file: a second recording on an existing path would go to a
        // numbered name, and read_all(path) would read the first round's file again.
        const std::string path = dir.file(closed_explicitly ? "closed.jsonl.zst" : "destroyed.jsonl.zst");
        {
            OpenedRecorder opened = open_recorder(path, {});
            ASSERT_TRUE(opened.recorder) << opened.error;
            Recorder& r = *opened.recorder;
            // L2 opens, closes and opens again, so it ends open in spite of its earlier close;
            // Luld is opened once and stays open. Both are owed a close line at the end.
            r.offer(RecordFeed::L2, "ABAT", RecordEvent::Open, "subscribe ABAT");
            r.offer(RecordFeed::L2, "ABAT", RecordEvent::Close, "connection closed");
            r.offer(RecordFeed::L2, "ABAT", RecordEvent::Open, "subscribe ABAT");
            r.offer(RecordFeed::Luld, "ABAT", RecordEvent::Open, "subscribe luld");
            r.offer(RecordFeed::L2, "ABAT", RecordEvent::Frame, "last frame");
            r.offer(RecordFeed::Luld, "ABAT", RecordEvent::Frame, "last band");
            // In the other round nothing is called, and leaving the block destroys the recorder.
            // Either way the file is finished before it is read below.
            if (closed_explicitly) {
                EXPECT_TRUE(r.close(std::chrono::seconds(5)));
            }
        }
        const auto entries = read_all(path);
        // Six entries were offered and two connections were still open: 6 + 2 = 8. The close that
        // L2 sent itself stays at index 1 and is not repeated.
        ASSERT_EQ(entries.size(), 8u);
        EXPECT_EQ(entries[1].text, "connection closed");
        for (std::size_t i : {6u, 7u}) {
            EXPECT_EQ(entries[i].event, RecordEvent::Close) << i;
            EXPECT_EQ(entries[i].text, kRecordedShutdown) << i;
            EXPECT_EQ(entries[i].symbol, "ABAT") << i;
        }
        EXPECT_EQ(entries[6].feed, RecordFeed::L2);
        EXPECT_EQ(entries[7].feed, RecordFeed::Luld);
    }
}

// What stands at the record path decides where the recording goes: a new file is created with
// mode 0600; an existing file is kept and the recording goes beside it under a numbered name;
// anything else is refused at once, without following a link, blocking on a FIFO or touching
// what is there.
struct RecordPathCase {
    // Also becomes part of the test's name, so it may hold only letters, digits and underscores.
    // The ExistingFiles row is recognised by this text in the test body.
    const char* name;
    // Puts something at `path` in `dir`.
    std::function<void(const TempDir& dir, const std::string& path)> place;
    const char* written;  // the file the recording goes to, inside the directory; null: refused
    // Each row sets exactly one of `written` and `error`. The error is compared only when
    // `written` is null, so a refused row must give one.
    const char* error;    // part of the refusal
};

class RecordPath : public ::testing::TestWithParam<RecordPathCase> {};

TEST_P(RecordPath, CreatesANewFileOrRefuses) {
    const RecordPathCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("rec.jsonl.zst");
    c.place(dir, path);
    // Read after place() and before opening, so that a recorder following the link and writing to
    // its target would show as a difference at the end.
    const std::string before = file_text(dir.file("target"));
    // Opening a FIFO for writing normally blocks until a reader comes, and this test has none; the
    // time limit holds every row to an immediate answer.
    const auto started = std::chrono::steady_clock::now();
    OpenedRecorder opened = open_recorder(path, {});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    if (c.written == nullptr) {
        EXPECT_FALSE(opened.recorder);
        EXPECT_THAT(opened.error, ::testing::HasSubstr(c.error));
        EXPECT_THAT(opened.error, ::testing::HasSubstr(path));
    } else {
        ASSERT_TRUE(opened.recorder) << opened.error;
        // The path in the result is the one really used, which may differ from the one asked for,
        // so the checks below use opened.path.
        EXPECT_EQ(opened.path, dir.file(c.written));
        opened.recorder->offer(RecordFeed::L2, "ABAT", RecordEvent::Frame, "f");
        EXPECT_TRUE(opened.recorder->close(std::chrono::seconds(5)));
        EXPECT_EQ(scan_recording(opened.path).entries, 1u);
        struct stat st {};
        // lstat does not follow links, so a symbolic link at this path would be seen as one and
        // fail the regular-file check.
        ASSERT_EQ(::lstat(opened.path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Whatever was there before is as it was.
    EXPECT_EQ(file_text(dir.file("target")), before);
    if (std::string(c.name) == "ExistingFiles") {
        EXPECT_EQ(file_text(path), "mine\n");
    }
}

// In ExistingFiles both the plain name and number 1 are taken, so the recording goes to the next
// free one, rec-2. The dangling link points to a target that is never created: opening through it
// would make a new file elsewhere, which is why it is refused just like a link to an existing
// file.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordPath,
    ::testing::Values(
        RecordPathCase{"Nothing", [](const TempDir&, const std::string&) {}, "rec.jsonl.zst", nullptr},
        RecordPathCase{"ExistingFiles",
                       [](const TempDir& dir, const std::string& path) {
                           dir.write_file("rec.jsonl.zst", "mine\n");
                           dir.write_file("rec-1.jsonl.zst", "older\n");
                           ::chmod(path.c_str(), 0644);
                       },
                       "rec-2.jsonl.zst", nullptr},
        RecordPathCase{"SymlinkToAFile",
                       [](const TempDir& dir, const std::string& path) {
                           dir.write_file("target", "precious\n");
                           ASSERT_EQ(::symlink(dir.file("target").c_str(), path.c_str()), 0);
                       },
                       nullptr, "symbolic link"},
        RecordPathCase{"DanglingSymlink",
                       [](const TempDir& dir, const std::string& path) {
                           ASSERT_EQ(::symlink(dir.file("target").c_str(), path.c_str()), 0);
                       },
                       nullptr, "symbolic link"},
        RecordPathCase{"Fifo",
                       [](const TempDir&, const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
                       nullptr, "FIFO"},
        RecordPathCase{"Directory",
                       [](const TempDir&, const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
                       nullptr, "directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordPath, NumberedNamesGoBeforeTheExtensions) {
    // The number goes before the first dot of the file name, so a double ending such as .jsonl.zst
    // stays whole. Without an extension it goes at the end, a dot in a directory name doesn't
    // count, and a leading dot belongs to the name.
    EXPECT_EQ(numbered_record_path("/tmp/s.jsonl.zst", 2), "/tmp/s-2.jsonl.zst");
    EXPECT_EQ(numbered_record_path("rec", 1), "rec-1");
    EXPECT_EQ(numbered_record_path("/a.b/rec", 3), "/a.b/rec-3");
    EXPECT_EQ(numbered_record_path("/tmp/.hidden.jsonl", 1), "/tmp/.hidden-1.jsonl");
}

// A disk that fills up (here a file size limit) stops the recording with the notice of every
// write failure, and the file ends at a line boundary: every line whole, a compressed file one
// complete zstd frame. Run in a child process, which alone gets the limit.
void record_until_the_disk_is_full(const std::string& path) {
    constexpr rlim_t kLimit = 48 * 1024;
    // Writing past the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored the write fails with an error instead, as it does on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kLimit, kLimit};
    // The exit code tells which step failed: 2 setting the limit, 3 opening, 4 no stop in time, 5
    // a stop for another reason; 0 is success.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
    std::promise<std::string> stopped;
    auto reason = stopped.get_future();
    // The callback must come only once, as setting a promise a second time throws. The future
    // carries the reason from whichever thread reports it.
    OpenedRecorder opened = open_recorder(path, [&](const std::string& why) { stopped.set_value(why); });
    if (!opened.recorder) std::_Exit(3);
    // A fixed seed gives the same frames on every run.
    std::mt19937 random(7);
    opened.recorder->offer(RecordFeed::L2, "ABAT", RecordEvent::Open, "subscribe");
    // The zero wait only polls for the stop. The loop bound allows 15 MB of text, far above the 48
    // KiB limit even when compressed, since random letters still need nearly 5 bits each.
    for (int i = 0; i < 100'000 && reason.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
        std::string frame(150, ' ');
        for (char& c : frame) c = static_cast<char>('a' + random() % 26);  // hardly compressible
        opened.recorder->offer(RecordFeed::L2, "ABAT", RecordEvent::Frame, frame);
        // The pauses let the writer keep up. Without them the queue could overflow first, and the
        // recording would stop for falling behind instead of for the failed write.
        if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (reason.wait_for(std::chrono::seconds(10)) != std::future_status::ready) std::_Exit(4);
    const bool notice = reason.get().find("cannot write the recording") != std::string::npos;
    // _Exit runs no destructors, so the recorder is destroyed by hand first; otherwise the end of
    // the file might never be finished.
    opened.recorder.reset();
    std::_Exit(notice ? 0 : 5);
}

TEST(RecordPath, AFullDiskStopsTheRecordingAtALineBoundary) {
    TempDir dir;
    for (const char* name : {"full.jsonl", "full.jsonl.zst"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        // The child process takes the size limit and the ignored signal with it when it exits,
        // while the file it wrote stays for the checks below. The empty pattern accepts any error
        // output.
        EXPECT_EXIT(record_until_the_disk_is_full(path), ::testing::ExitedWithCode(0), "");
        const std::string bytes = file_text(path);
        ASSERT_FALSE(bytes.empty());
        EXPECT_LE(bytes.size(), 48u * 1024u);
        const RecordingSummary summary = scan_recording(path);
        EXPECT_FALSE(summary.error);
        // Shows that the recording really ran for a while before the limit stopped it, so the zero
        // bad lines are not those of a nearly empty file.
        EXPECT_GT(summary.entries, 10u);
        EXPECT_EQ(summary.bad_lines, 0u);
        if (std::string(name).ends_with(".zst")) {
            // Gives the length of the first frame, or an error code if that frame is incomplete.
            // Equality with the file size therefore means one whole frame and nothing after it.
            EXPECT_EQ(ZSTD_findFrameCompressedSize(bytes.data(), bytes.size()), bytes.size());
        } else {
            EXPECT_EQ(bytes.back(), '\n');
        }
    }
}

TEST(Recorder, AnUncreatablePathSaysWhy) {
    const OpenedRecorder opened = open_recorder("/nonexistent-dir/x/rec.jsonl", {});
    // Missing parent directories are not created; the open fails and the error names the path.
    EXPECT_FALSE(opened.recorder);
    EXPECT_THAT(opened.error, ::testing::HasSubstr("/nonexistent-dir/x/rec.jsonl"));
}

// A sink whose first write blocks until released, as a stalled disk does.
struct StalledDisk {
    // Fulfilled when the writer thread reaches its first write, so the test knows the entry has
    // left the queue.
    std::promise<void> entered;
    std::latch release{1};
    // Filled by the writer thread without a lock, so the test reads it only after the recorder is
    // gone.
    std::vector<std::string> written;
    // The sink keeps a pointer to this object, which must therefore outlive the recorder and stay
    // in place.
    RecordSink sink() {
        return {[this](std::string_view bytes) {
                    // Nothing has been stored yet, so this is the first write. Later writes skip
                    // the block, which also keeps the promise from being set twice.
                    if (written.empty()) {
                        entered.set_value();
                        release.wait();
                    }
                    written.emplace_back(bytes);
                    return true;
                },
                [] { return true; }, [] { return true; }};
    }
};

TEST(Recorder, AStalledDiskNeverBlocksTheFeedAndStopsTheRecordingOnce) {
    LogCapture logs;
    StalledDisk disk;
    std::vector<std::string> reasons;
    constexpr std::size_t kCapacity = 8;
    {
        // Declared after the disk and the reasons, and in an inner block, because its callbacks
        // use both until it is destroyed.
        Recorder recorder(disk.sink(), [&](const std::string& why) { reasons.push_back(why); }, kCapacity);
        ASSERT_TRUE(recorder.offer(RecordFeed::L2, "S", RecordEvent::Frame, "first"));
        // Without this wait the first entry might still be in the queue and take one of its eight
        // places, and timing would decide which offer overflows.
        disk.entered.get_future().wait();  // the writer is stuck in the first write
        for (std::size_t i = 0; i < kCapacity; ++i) {
            EXPECT_TRUE(recorder.offer(RecordFeed::L2, "S", RecordEvent::Frame, "queued")) << i;
        }
        // One more than the queue holds: the recording stops, the offer returns at once.
        EXPECT_FALSE(recorder.offer(RecordFeed::L2, "S", RecordEvent::Frame, "overflow"));
        EXPECT_FALSE(recorder.offer(RecordFeed::L2, "S", RecordEvent::Frame, "after"));
        EXPECT_FALSE(recorder.recording());
        ASSERT_TRUE(recorder.stop_reason());
        EXPECT_THAT(*recorder.stop_reason(), ::testing::HasSubstr("fell behind"));
        // The writer must get out of its first write before it can write the eight queued entries
        // and the recorder can finish at the end of the block.
        disk.release.count_down();
    }
    // Two offers were refused, the overflowing one and the one after it, but the stop is reported
    // once, and logged as one warning.
    ASSERT_EQ(reasons.size(), 1u);
    std::size_t warnings = 0;
    for (const auto& line : logs.lines()) {
        if (line.level == spdlog::level::warn && line.target == logging::kRecording) ++warnings;
    }
    EXPECT_EQ(warnings, 1u);
    // What was queued before the overflow is still written; nothing after it.
    std::string all;
    for (const auto& w : disk.written) all += w;
    // Line ends are counted rather than writes, since one write may carry several entries: the
    // first one plus the eight queued make nine.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), static_cast<long>(kCapacity + 1));
    EXPECT_EQ(all.find("overflow"), std::string::npos);
}

TEST(Recorder, AFailingDiskStopsTheRecordingWithTheNotice) {
    LogCapture logs;
    std::promise<std::string> stopped;
    std::size_t writes = 0;
    // The first write succeeds and each later one fails, so the recording breaks while it is
    // running and not at its start.
    Recorder recorder(RecordSink{[&](std::string_view) { return ++writes > 1 ? false : true; },
                                 [] { return true; }, [] { return true; }},
                      [&](const std::string& why) { stopped.set_value(why); });
    recorder.offer(RecordFeed::L2, "S", RecordEvent::Frame, "a");
    // Offers until the writer meets the failure; each returns at once.
    auto reason = stopped.get_future();
    // The writer meets the failure only when it has something more to write, so offers go on until
    // the notice arrives. The 1 ms wait sets the pace between them.
    while (reason.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        (void)recorder.offer(RecordFeed::L2, "S", RecordEvent::Frame, "b");
    }
    EXPECT_THAT(reason.get(), ::testing::HasSubstr("cannot write"));
    EXPECT_FALSE(recorder.offer(RecordFeed::L2, "S", RecordEvent::Frame, "c"));
    EXPECT_TRUE(logs.any_contains("Recording stopped: cannot write"));
}

// ---------------------------------------------------------------------------------------------
// Bad input

std::string line(std::int64_t t, std::string_view feed = "l2", std::string_view event = "frame") {
    // Written by hand instead of with encode_record_line so that cases can use feed and event
    // names the enums don't have. Doubled braces are fmt's way to print one. No count is ever
    // added, so a "tick" made here is always damaged.
    return fmt::format(R"({{"t":{},"wall":"2026-01-01T00:00:00.000000Z","feed":"{}","symbol":"ABAT","event":"{}","text":"x"}})",
                       t, feed, event) + "\n";
}

struct BadInputCase {
    const char* name;
    std::string content;  // empty name below: the file is not created
    // Entries that can be used; damaged lines are counted apart in bad_lines, and empty lines in
    // neither.
    std::size_t entries;
    std::size_t bad_lines;
    // Counted from 1, with empty lines of the file included in the numbering; 0 means no line was
    // bad.
    std::size_t first_bad_line;
    // The file as a whole is rejected, which in this table goes with having no usable entry. Bad
    // lines next to good ones are only skipped and counted.
    bool refused;
};

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, SkipsAndCountsOrRefuses) {
    const BadInputCase& c = GetParam();
    TempDir dir;
    const std::string path = std::string(c.name) == "MissingFile" ? dir.file("absent.jsonl")
                                                                  : dir.write_file("rec.jsonl", c.content);
    const RecordingSummary summary = scan_recording(path);
    EXPECT_EQ(summary.entries, c.entries);
    EXPECT_EQ(summary.bad_lines, c.bad_lines);
    EXPECT_EQ(summary.first_bad_line, c.first_bad_line);
    EXPECT_EQ(summary.error.has_value(), c.refused);
    if (summary.error) {
        EXPECT_THAT(*summary.error, ::testing::HasSubstr(path));
    }
    const auto note = skipped_lines_note(path, summary);
    // The note depends on skipped lines alone: a file refused for another format has one too,
    // while a missing or empty file has none.
    EXPECT_EQ(note.has_value(), c.bad_lines > 0);
    if (note) {
        EXPECT_THAT(*note, ::testing::HasSubstr(fmt::format("first at line {}", c.first_bad_line)));
    }
}

// Two whole lines at times 1 and 2. Lines the cases add after them start at time 3, so the damage
// being tested is the only one in the file.
const std::string kGood = line(1) + line(2);

INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    ::testing::Values(
        BadInputCase{"Clean", kGood + line(3, "luld", "open"), 3, 0, 0, false},
        BadInputCase{"TruncatedLastLine", kGood + line(3).substr(0, 30), 2, 1, 3, false},
        BadInputCase{"NotJson", line(1) + "hello there\n" + line(2), 2, 1, 2, false},
        BadInputCase{"UnknownFeed", kGood + line(3, "opra") + line(4), 3, 1, 3, false},
        BadInputCase{"UnknownEvent", line(1, "l2", "reset") + kGood, 2, 1, 1, false},
        BadInputCase{"TickWithoutItsCount", kGood + line(3, "l2", "tick"), 2, 1, 3, false},
        BadInputCase{"TimeRunsBackwards", line(5) + line(3) + line(6) + line(6), 3, 1, 2, false},
        BadInputCase{"EmptyLinesAreIgnored", "\n" + line(1) + "\n\n" + line(2), 2, 0, 0, false},
        BadInputCase{"MissingFile", "", 0, 0, 0, true},
        BadInputCase{"EmptyFile", "", 0, 0, 0, true},
        BadInputCase{"OtherFormatText", "{\"remote\": \"ws://x\"}\nname,price\n", 0, 2, 1, true},
        BadInputCase{"OtherFormatBinary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 0, 3, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// However many lines hold nothing usable, a reader asked for a slice reads about that much and
// says there is more, so that a caller sharing a thread can let others run in between.
TEST(RecordingReader, ReadsLongRunsOfUselessLinesASliceAtATime) {
    TempDir dir;
    // 100,000 empty lines of one byte and 100,000 bad lines of nine bytes make a million bytes
    // ahead of the only usable line.
    std::string text(100'000, '\n');
    for (int i = 0; i < 100'000; ++i) text += "not json\n";
    text += line(5);
    RecordingReader reader(dir.write_file("useless.jsonl", text));
    std::size_t calls = 0;
    RecordingReader::Step step;
    do {
        step = reader.next_within(64 * 1024);
        ++calls;
        // Ends the test if the reader keeps asking for more without getting anywhere, where it
        // would otherwise loop forever.
        ASSERT_LT(calls, 100'000u);
    } while (step.more);
    // `more` means that the slice was used up without finding an entry, not that the file has
    // further lines: it is false on the step that returns this entry. The end of the file is told
    // by a step with neither, as checked below.
    ASSERT_TRUE(step.entry);
    EXPECT_EQ(step.entry->t_ns, 5);
    // A little over 1,000,000 bytes in slices of 65,536 is 15 after rounding down, so fewer calls
    // would mean that some read well past their slice.
    EXPECT_GE(calls, text.size() / (64 * 1024)) << "each call read about its slice";
    EXPECT_EQ(reader.bad_lines(), 100'000u);
    const RecordingReader::Step end = reader.next_within(64 * 1024);
    EXPECT_FALSE(end.entry);
    EXPECT_FALSE(end.more);
}

// A compressed file that expands a thousandfold: scanned a slice at a time with its progress
// moving through the file, a summary of bounded size (the symbols kept), the ticks seen.
TEST(RecordingScan, ReportsProgressThroughACompressedFileAndKeepsItsSummaryBounded) {
    TempDir dir;
    const std::string path = dir.file("big.jsonl.zst");
    // Enough copies of one line to make the expanded text several megabytes, while the compressed
    // file stays small.
    constexpr std::size_t kRepeated = 60'000;
    {
        RecordSink sink = testing::open_test_sink(path);
        std::string symbols;
        // A hundred different symbols, more than the summary keeps. Times go 1, 2, 3 through the
        // three parts of the file, so no line counts as running backwards.
        for (int i = 0; i < 100; ++i) {
            symbols += fmt::format(R"({{"t":1,"wall":"w","feed":"l2","symbol":"S{}","event":"frame","text":"x"}})", i) + "\n";
        }
        ASSERT_TRUE(sink.write(symbols));
        testing::write_repeated(sink, line(2) , kRepeated);
        ASSERT_TRUE(sink.write(R"({"t":3,"wall":"w","feed":"l2","symbol":"ABAT","event":"tick","text":"","applied":9})" "\n"));
        ASSERT_TRUE(sink.finish());
    }
    RecordingScan scan(path);
    std::vector<double> progress{scan.progress()};
    // Progress may stand still between steps but never go back. Only values that rose are kept, so
    // the list's length counts real moves.
    while (scan.step(64 * 1024)) {
        EXPECT_GE(scan.progress(), progress.back());
        if (scan.progress() > progress.back()) progress.push_back(scan.progress());
    }
    EXPECT_EQ(scan.progress(), 1.0);
    EXPECT_GE(progress.size(), 4u) << "the progress moved step by step through "
                                    << file_text(path).size() << " bytes";
    // The summary is taken once step() has returned false, when the whole file has been read.
    const RecordingSummary summary = scan.finish();
    EXPECT_FALSE(summary.error);
    EXPECT_EQ(summary.entries, 100 + kRepeated + 1);
    // The file names 101 symbols, S0 to S99 and ABAT. The list stops at its limit and still starts
    // with the first one seen, while entries of the symbols left out are counted all the same.
    EXPECT_EQ(summary.symbols.size(), kMaxSymbols);
    EXPECT_EQ(summary.symbols.front(), "S0");
    EXPECT_TRUE(summary.has_ticks);
    EXPECT_EQ(summary.last_t_ns, 3);
}

TEST(BadInput, ATruncatedCompressedRecordingGivesWhatItHolds) {
    TempDir dir;
    const std::string path = dir.file("rec.jsonl.zst");
    std::vector<std::string> frames(2000, std::string(200, 'f'));
    record(path, frames);
    const std::string bytes = file_text(path);
    // Cutting the file in half leaves a zstd frame without its end, as when a recording process
    // dies. What can still be expanded is used, and the scan reports no error.
    const std::string cut = dir.write_file("cut.jsonl.zst", bytes.substr(0, bytes.size() / 2));
    const RecordingSummary summary = scan_recording(cut);
    EXPECT_FALSE(summary.error);
    EXPECT_GT(summary.entries, 0u);
    // The whole recording has 2003 entries, the 2000 frames and three more, so a count below 2002
    // shows that the cut really lost some.
    EXPECT_LT(summary.entries, frames.size() + 2);
    // Garbage after the magic number: refused, not a crash.
    const RecordingSummary garbage =
        scan_recording(dir.write_file("bad.zst", std::string("\x28\xB5\x2F\xFD garbage", 12)));
    // The right magic number marks the file as compressed, but what follows is no valid frame and
    // gives no entry, so this is an error and not a short recording.
    EXPECT_TRUE(garbage.error);
}

}  // namespace
}  // namespace depthdeck
