#pragma once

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
} // namespace tes::ms
