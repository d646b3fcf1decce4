// Tests of the drawing gate a replay's pumps draw through while it catches up.
#include "backend/drawing_gate.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backend/event_queue.hpp"
#include "recording_app.hpp"

namespace depthdeck {
namespace {

// Emits events through a DrawingGate and compares what arrives at the RecordingApp behind it. The
// helper flattens each event to one "name payload" string, so order and content are checked
// together. While shut, the gate drops depth updates, holds back the newest trade prints until
// open(), and lets band updates and titles pass. A restart discards the prints held so far.
std::vector<std::string> names_and_payloads(const fakes::RecordingApp& app) {
    std::vector<std::string> out;
    for (const auto& e : app.events()) out.push_back(e.name + " " + e.payload);
    return out;
}

TEST(DrawingGate, ShutDropsDepthKeepsTheNewestPrintsAndLetsTheRestThrough) {
    auto app = std::make_shared<fakes::RecordingApp>();
    DrawingGate gate(app);
    EXPECT_FALSE(gate.emit("depth-update", "{\"n\":0}"));
    gate.shut();
    EXPECT_FALSE(gate.emit("depth-update", "{\"n\":1}"));
    // Four more than the gate keeps, so prints 0 to 3 must be lost and number 4 is the first one
    // delivered.
    const std::size_t prints = EventQueue::kKeptTrades + 4;
    for (std::size_t i = 0; i < prints; ++i) EXPECT_FALSE(gate.emit("trade-update", std::to_string(i)));
    EXPECT_FALSE(gate.emit("luld-update", "{}"));
    EXPECT_FALSE(gate.set_title("t"));
    EXPECT_EQ(names_and_payloads(*app), (std::vector<std::string>{"depth-update {\"n\":0}", "luld-update {}"}));

    gate.open();
    EXPECT_FALSE(gate.emit("depth-update", "{\"n\":2}"));
    const auto events = names_and_payloads(*app);
    // Two events arrived before the opening, then come the held prints and one new depth update.
    // The update emitted while shut is dropped for good.
    ASSERT_EQ(events.size(), 2 + EventQueue::kKeptTrades + 1);
    EXPECT_EQ(events[2], "trade-update " + std::to_string(prints - EventQueue::kKeptTrades));
    EXPECT_EQ(events[events.size() - 2], "trade-update " + std::to_string(prints - 1));
    EXPECT_EQ(events.back(), "depth-update {\"n\":2}");
    EXPECT_EQ(app->titles(), std::vector<std::string>{"t"});
}

TEST(DrawingGate, ARestartForgetsWhatTheReplacedReplayLeftHeld) {
    auto app = std::make_shared<fakes::RecordingApp>();
    DrawingGate gate(app);
    for (const bool shut_after : {false, true}) {
        gate.shut();
        EXPECT_FALSE(gate.emit("trade-update", "old"));
        gate.restart(shut_after);
        EXPECT_FALSE(gate.emit("trade-update", "new"));
        gate.open();
        EXPECT_EQ(names_and_payloads(*app), std::vector<std::string>{"trade-update new"}) << shut_after;
        // Empties the recording so the second round compares only its own print.
        app->clear();
    }
}

}  // namespace
}  // namespace depthdeck
