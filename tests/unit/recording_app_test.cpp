// Tests of the recording application-handle fake that the backend tests rely on.
#include "recording_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace depthdeck::fakes {
namespace {

using namespace std::chrono_literals;

TEST(RecordingApp, RecordsCallsInOrderAndReturnsConfiguredFailures) {
    RecordingApp app;
    // Calls go through the AppHandle reference and results are read from the RecordingApp, so the
    // test uses the fake the way code that knows only the interface does.
    AppHandle& handle = app;
    EXPECT_EQ(handle.emit("connection-status", R"({"connected":true})"), std::nullopt);
    EXPECT_EQ(handle.set_title("Depthdeck - AAPL"), std::nullopt);
    EXPECT_EQ(handle.set_always_on_top(true), std::nullopt);

    // A configured failure changes what the call returns, not whether it is noted: the refused
    // on_top:false, close and emit:depth-update all appear in the action list below.
    app.fail_always_on_top("window refused");
    app.fail_close_window("cannot close");
    app.fail_emit("no page");
    EXPECT_EQ(handle.set_always_on_top(false), "window refused");
    EXPECT_EQ(handle.close_window(), "cannot close");
    EXPECT_EQ(handle.emit("depth-update", "{}"), "no page");

    EXPECT_EQ(app.actions(),
              (std::vector<std::string>{"emit:connection-status", "title:Depthdeck - AAPL",
                                        "on_top:true", "on_top:false", "close",
                                        "emit:depth-update"}));
    EXPECT_EQ(app.titles(), std::vector<std::string>{"Depthdeck - AAPL"});
    // The extra parentheses keep the comma between the braces from splitting the macro's
    // arguments; the one-element list above needs none.
    EXPECT_EQ(app.always_on_top_calls(), (std::vector<bool>{true, false}));
    EXPECT_EQ(app.close_calls(), 1u);
    EXPECT_EQ(app.count("connection-status"), 1u);
    ASSERT_TRUE(app.last("connection-status").has_value());
    EXPECT_TRUE(app.last("connection-status")->json().as_object().at("connected").as_bool());

    app.clear();
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(app.actions().empty());
}

TEST(RecordingApp, WaitsForEventsFromAnotherThread) {
    RecordingApp app;
    std::thread producer([&] {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(2ms);
            app.emit("trade-update", R"({"size":)" + std::to_string(i) + "}");
        }
    });
    // EXPECT, not ASSERT: a fatal failure would leave the test before join(), and destroying a
    // joinable thread ends the process.
    EXPECT_TRUE(app.wait_for_count("trade-update", 5, 2000ms));
    // The wait above normally ends with all five events recorded, so this one has to find its
    // match among past events too. Sizes run from 0 to 4, which makes size 2 the third event.
    const auto third = app.wait_for_event(
        "trade-update", [](const boost::json::value& v) { return v.at("size") == 2; }, 2000ms);
    producer.join();
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->payload, R"({"size":2})");
    EXPECT_EQ(app.events_named("trade-update").size(), 5u);
}

TEST(RecordingApp, WaitTimesOutWhenNothingHappens) {
    RecordingApp app;
    app.emit("depth-update", "{}");
    EXPECT_FALSE(app.wait_for_count("depth-update", 2, 20ms));
    EXPECT_FALSE(app.wait_for_event("company-info", nullptr, 20ms).has_value());
    EXPECT_FALSE(app.wait_until([](const auto& events) { return events.size() > 1; }, 20ms));
    // A condition that already holds succeeds without a new event.
    EXPECT_TRUE(app.wait_until([](const auto& events) { return events.size() == 1; }, 20ms));
}

}  // namespace
}  // namespace depthdeck::fakes
