// Millisecond-counter comparisons right across the 32-bit wrap.

#include "worker/MillisecondClock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
// One more wraps to 0, so kMax - 100 lies 101 ms before zero.
constexpr std::uint32_t kMax = 0xffffffffu;

TEST (MillisecondClock, DeadlinesHoldAcrossTheWrap)
{
    struct Case
    {
        const char* what;
        std::uint32_t now, deadline;
        bool before;
    };
    // Where a deadline lies after the wrap, the distance is still small: from kMax - 100 to 199 is
    // 101 + 199 = 300 ms.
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
        // All entries fit one rule: modulo 2^32, the deadline must lie 1 to 300 ms ahead. From
        // 1301 to 1300 is 4294967295 ms, far too long, so it has passed.
        EXPECT_EQ (tes::ms::before (c.now, c.deadline, 300), c.before);
    }
}

// A deadline that has passed stays passed, even when the counter comes round
// to just before it again; one never set never mutes.
TEST (MillisecondClock, APassedDeadlineIsForgottenBeforeTheCounterComesRound)
{
    tes::ms::Deadline d;
    EXPECT_FALSE (d.pending (kMax - 100, 300)) << "never set";

    // The order of the calls matters: the one at 1300 finds the deadline reached and forgets it,
    // so the same 1000 that was pending before no longer is.
    d.set (1300);
    EXPECT_TRUE (d.pending (1000, 300));
    EXPECT_FALSE (d.pending (1300, 300));
    EXPECT_FALSE (d.pending (1000, 300)) << "49.7 days later, just before the old deadline";

    d.set (199); // set just before the wrap
    EXPECT_TRUE (d.pending (kMax - 100, 300));
    EXPECT_TRUE (d.pending (0, 300));
    EXPECT_FALSE (d.pending (200, 300));
    EXPECT_FALSE (d.pending (kMax - 100, 300));

    d.set (1300);
    EXPECT_TRUE (d.pending (1100, 300)) << "set again after it was forgotten";
}

TEST (MillisecondClock, SinceCountsAcrossTheWrap)
{
    EXPECT_EQ (tes::ms::since (2500, 500), 2000u);
    // 501 ms up to zero plus 1499 after it make 2000.
    EXPECT_EQ (tes::ms::since (1499, kMax - 500), 2000u);
    EXPECT_EQ (tes::ms::since (0, kMax), 1u);
    EXPECT_EQ (tes::ms::since (7, 7), 0u);
}
} // namespace
