// Feed state: the reporter a feed task uses (one report per change, keys masked) and the
// publisher that turns reports into "feed-status" events until its session is over.
#include "depthdeck/feed_status.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backend/feed_publisher.hpp"
#include "recording_app.hpp"

namespace depthdeck {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using fakes::RecordingApp;

// Follows a feed's state from the task that reports it to the event the page receives.
// FeedReporter calls its observer when the state or the reason changes and masks keys in the error
// text. FeedPublisher turns each change into a "feed-status" event on the app until it is closed.
// The reporter tests collect statuses in a vector, while the publisher tests read the events a
// RecordingApp has stored.
TEST(FeedStateTest, NamesAndQuietReason) {
    EXPECT_EQ(feed_state_name(FeedState::Connecting), "connecting");
    EXPECT_EQ(feed_state_name(FeedState::Live), "live");
    EXPECT_EQ(feed_state_name(FeedState::Quiet), "quiet");
    EXPECT_EQ(feed_state_name(FeedState::Down), "down");
    EXPECT_EQ(feed_state_name(FeedState::Stopped), "stopped");
    EXPECT_EQ(quiet_reason(kQuietAfter), "no data for 10 s");
    // A span below one second is given in milliseconds, where kQuietAfter above comes out in whole
    // seconds.
    EXPECT_EQ(quiet_reason(250ms), "no data for 250 ms");
}

// Seven reports give five statuses, because a report is compared only with the one just before it.
// The two exact repeats are dropped, while Connecting is heard again after Down.
TEST(FeedReporterTest, ReportsEachChangeOnce) {
    std::vector<FeedStatus> heard;
    FeedReporter feed([&](const FeedStatus& s) { heard.push_back(s); });
    feed.report(FeedState::Connecting);
    feed.report(FeedState::Connecting);
    feed.report(FeedState::Down, "Connection refused");
    feed.report(FeedState::Down, "Connection refused");
    feed.report(FeedState::Down, "Connection reset by peer");  // a new reason is a change
    feed.report(FeedState::Connecting);
    feed.report(FeedState::Live);
    EXPECT_EQ(feed.state(), FeedState::Live);
    const std::vector<FeedStatus> expected{
        {FeedState::Connecting, std::nullopt},
        {FeedState::Down, "Connection refused"},
        {FeedState::Down, "Connection reset by peer"},
        {FeedState::Connecting, std::nullopt},
        {FeedState::Live, std::nullopt},
    };
    EXPECT_EQ(heard, expected);
}

TEST(FeedReporterTest, ErrorTextsNeverCarryAKey) {
    std::vector<FeedStatus> heard;
    FeedReporter feed([&](const FeedStatus& s) { heard.push_back(s); });
    feed.report(FeedState::Down, "cannot open ws://relay:1/api/ws/l2?x=1&api_key=s3cr3t-key: refused");
    ASSERT_EQ(heard.size(), 1u);
    ASSERT_TRUE(heard[0].error);
    EXPECT_EQ(heard[0].error->find("s3cr3t"), std::string::npos) << *heard[0].error;
    // The text before the key, including the x=1 parameter, must survive with only the key's value
    // replaced. Just the beginning is compared, so what follows the mask is left open.
    EXPECT_EQ(heard[0].error->rfind("cannot open ws://relay:1/api/ws/l2?x=1&api_key=***", 0), 0u)
        << *heard[0].error;
}

TEST(FeedReporterTest, StoppedOnExitReportsOnceTheScopeEnds) {
    std::vector<FeedStatus> heard;
    FeedReporter feed([&](const FeedStatus& s) { heard.push_back(s); });
    {
        // Reports Stopped from its destructor, so it needs a block of its own here, and the
        // reporter must outlive it.
        StoppedOnExit stopped(feed);
        feed.report(FeedState::Live);
    }
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard.back().state, FeedState::Stopped);
    FeedReporter silent;  // no observer: reports go nowhere
    silent.report(FeedState::Live);
    EXPECT_EQ(silent.state(), FeedState::Live);
}

// Returns the events as JSON values, so the comparisons do not depend on spacing or the order of
// keys.
std::vector<json::value> feed_events(RecordingApp& app) {
    std::vector<json::value> out;
    for (const auto& e : app.events_named("feed-status")) out.push_back(e.json());
    return out;
}

TEST(FeedPublisherTest, EmitsChangesUntilClosedThenDropsLateReports) {
    auto app = std::make_shared<RecordingApp>();
    auto publisher = FeedPublisher::make(app, kRelayFeed);
    // Taken before the close, as a running task would hold it, and still called afterwards.
    FeedObserver observer = publisher->observer();
    observer(FeedStatus{FeedState::Connecting, std::nullopt});
    observer(FeedStatus{FeedState::Connecting, std::nullopt});
    observer(FeedStatus{FeedState::Down, "Connection refused"});
    // The close itself sends the stopped event expected below. The second close and both later
    // reports add nothing, so five reports and two closes give three events.
    publisher->close();
    publisher->close();
    observer(FeedStatus{FeedState::Connecting, std::nullopt});  // the ended session's task
    observer(FeedStatus{FeedState::Stopped, std::nullopt});

    const std::vector<json::value> expected{
        json::parse(R"({"feed":"l2","state":"connecting","error":null})"),
        json::parse(R"({"feed":"l2","state":"down","error":"Connection refused"})"),
        json::parse(R"({"feed":"l2","state":"stopped","error":null})"),
    };
    EXPECT_EQ(feed_events(*app), expected);
}

// Here the stopped status has already been published when close() runs, so the close must not send
// it a second time.
TEST(FeedPublisherTest, CloseAfterTheTaskStoppedAddsNothing) {
    auto app = std::make_shared<RecordingApp>();
    auto publisher = FeedPublisher::make(app, kLuldFeed);
    publisher->publish(FeedStatus{FeedState::Live, std::nullopt});
    publisher->publish(FeedStatus{FeedState::Stopped, std::nullopt});
    publisher->close();
    const std::vector<json::value> expected{
        json::parse(R"({"feed":"luld","state":"live","error":null})"),
        json::parse(R"({"feed":"luld","state":"stopped","error":null})"),
    };
    EXPECT_EQ(feed_events(*app), expected);
}

}  // namespace
}  // namespace depthdeck
