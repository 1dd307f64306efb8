/*
 * Checks that replayTraceValueOn answers true for the exact text 1 and false for null, empty text,
 * 0, 11, words and a 1 padded with blanks.
 */
#include "editor/ReplayTrace.h"

#include <gtest/gtest.h>

TEST (ReplayTrace, OnlyTheDigitOneAloneTurnsItOn)
{
    struct Case { const char* value; bool on; };
    const Case cases[] = {
        { nullptr, false }, { "", false }, { "0", false }, { "1", true }, { "true", false },
        { "1 ", false }, { " 1", false }, { "11", false }, { "yes", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value == nullptr ? "(unset)" : c.value);
        EXPECT_EQ (collab::replayTraceValueOn (c.value), c.on);
    }
}
