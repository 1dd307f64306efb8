// Millisecond-counter comparisons right across the 32-bit wrap.

#include "worker/MillisecondClock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
constexpr std::uint32_t kMax = 0xffffffffu;

TEST (MillisecondClock, DeadlinesHoldAcrossTheWrap)
{
    struct Case
    {
        const char* what;
        std::uint32_t now, deadline;
        bool before;
    };
    const Case cases[] = {
        { "plain, just set", 1000, 1300, true },
        { "plain, one before", 1299, 1300, true },
        { "plain, reached", 1300, 1300, false },
        { "plain, passed", 1301, 1300, false },
        { "set just before the wrap, deadline after it", kMax - 100, 199, true },
        { "across the wrap, now at the last value", kMax, 199, true },
        { "across the wrap, now at zero", 0, 199, true },
        { "across the wrap, reached", 199, 199, false },
        { "across the wrap, long passed", 5000, 199, false },
        { "deadline at the last value, reached", kMax, kMax, false },
        { "deadline at the last value, passed by the wrap", 0, kMax, false },
        { "passed long ago: never mistaken for muted", 0x90000000u, 300, false },
        { "the counter far from a deadline never set (0)", 0x80000000u, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (tes::ms::before (c.now, c.deadline, 300), c.before);
    }
}

TEST (MillisecondClock, SinceCountsAcrossTheWrap)
{
    EXPECT_EQ (tes::ms::since (2500, 500), 2000u);
    EXPECT_EQ (tes::ms::since (1499, kMax - 500), 2000u);
    EXPECT_EQ (tes::ms::since (0, kMax), 1u);
    EXPECT_EQ (tes::ms::since (7, 7), 0u);
}
} // namespace
