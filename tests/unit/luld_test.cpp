// Decoding of the LULD feed's text frames: bands, keep-alives, and bands that must not be drawn.
#include "backend/luld.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace depthdeck {
namespace {

using Kind = LuldMessage::Kind;

// Rows of a kind other than Band leave the limits at 0.0, which is harmless because the test
// compares limits for Band rows alone.
struct LuldCase {
    const char* name;
    std::string text;
    Kind kind;
    double limit_up = 0.0;
    double limit_down = 0.0;
};

class LuldDecodeTest : public testing::TestWithParam<LuldCase> {};

TEST_P(LuldDecodeTest, Decodes) {
    const LuldCase& c = GetParam();
    const LuldMessage message = decode_luld_message(c.text);
    EXPECT_EQ(message.kind, c.kind);
    if (c.kind == Kind::Band) {
        // Exact comparison is intended: the limit in the JSON text must parse to the same double
        // as the C++ literal. That includes 5e-324, the smallest positive double, which a parser
        // that rounds tiny values to zero would turn into an unusable limit.
        EXPECT_EQ(message.band.limit_up, c.limit_up);
        EXPECT_EQ(message.band.limit_down, c.limit_down);
    }
}

// A band needs two limits that are finite numbers above zero. 1e999 is beyond the range of a
// double, so it counts as infinite, and "11" in quotes is not a number. A Luld frame whose data is
// present but unusable, even an array, gives UnusableBand, while a frame without data is Ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, LuldDecodeTest,
    testing::Values(
        LuldCase{"Band", R"({"type":"Luld","data":{"symbol":"A","limit_up":11.5,"limit_down":9}})",
                 Kind::Band, 11.5, 9.0},
        LuldCase{"TinyPositiveLimits",
                 R"({"type":"Luld","data":{"limit_up":1e-300,"limit_down":5e-324}})", Kind::Band,
                 1e-300, 5e-324},
        LuldCase{"InfiniteUp", R"({"type":"Luld","data":{"limit_up":1e999,"limit_down":9}})",
                 Kind::UnusableBand},
        LuldCase{"InfiniteDown", R"({"type":"Luld","data":{"limit_up":11,"limit_down":-1e999}})",
                 Kind::UnusableBand},
        LuldCase{"ZeroUp", R"({"type":"Luld","data":{"limit_up":0,"limit_down":9}})",
                 Kind::UnusableBand},
        LuldCase{"NegativeDown", R"({"type":"Luld","data":{"limit_up":11,"limit_down":-9}})",
                 Kind::UnusableBand},
        LuldCase{"MissingLimits", R"({"type":"Luld","data":{"symbol":"A"}})", Kind::UnusableBand},
        LuldCase{"StringLimit", R"({"type":"Luld","data":{"limit_up":"11","limit_down":9}})",
                 Kind::UnusableBand},
        LuldCase{"DataNotObject", R"({"type":"Luld","data":[1,2]})", Kind::UnusableBand},
        LuldCase{"NoData", R"({"type":"Luld"})", Kind::Ignored},
        LuldCase{"Ping", R"({"type":"Ping"})", Kind::Ping},
        LuldCase{"LowerCasePing", R"({"type":"ping"})", Kind::Ignored},
        LuldCase{"NotJson", "{", Kind::Ignored}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace depthdeck
