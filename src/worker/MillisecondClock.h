#pragma once

#include <atomic>
#include <cstdint>

// juce::Time::getMillisecondCounter wraps every 49.7 days of uptime, so its
// values are ordered by their unsigned difference, never by plain '<'.
namespace tes::ms
{
// How long ago `then` was, as of `now` (right across the wrap).
constexpr std::uint32_t since (std::uint32_t now, std::uint32_t then) noexcept
{
    return now - then;
}

// Whether `now` lies before `deadline`, for a deadline set at most `span`
// milliseconds ahead of the moment it was set. A deadline that has passed
// stays passed until the counter comes round again, 49.7 days later.
constexpr bool before (std::uint32_t now, std::uint32_t deadline, std::uint32_t span) noexcept
{
    const std::uint32_t left = deadline - now;
    return left != 0 && left <= span;
}

// A deadline that is forgotten once it has passed, so that the counter's wrap
// cannot bring it back 49.7 days later. Thread-safe: a deadline set while
// another thread finds the old one passed is kept.
class Deadline
{
public:
    void set (std::uint32_t deadline) noexcept { state.store (kArmed | deadline); }

    // Whether `now` lies before the deadline, set at most `span` ahead.
    bool pending (std::uint32_t now, std::uint32_t span) noexcept
    {
        auto seen = state.load();
        if ((seen & kArmed) == 0)
            return false;
        if (before (now, (std::uint32_t) seen, span))
            return true;
        state.compare_exchange_strong (seen, 0);
        return false;
    }

private:
    static constexpr std::uint64_t kArmed = std::uint64_t { 1 } << 32;
    std::atomic<std::uint64_t> state { 0 };
};
} // namespace tes::ms
