#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_set>

namespace tes::stateGate
{
namespace detail
{
// States this process produced, by seal hash (bounded FIFO). Disabled in the
// worker: nothing here turns it on.
struct State
{
    bool enabled = false;
    std::mutex mutex;
    std::unordered_set<std::uint64_t> hashes;
    std::deque<std::uint64_t> order;
};

State& state();
constexpr std::size_t kCapacity = 65536;
} // namespace detail

void noteProduced (const void* data, std::size_t size);
} // namespace tes::stateGate
