#pragma once

#include <atomic>
#include <cstddef>

// The name of the current application log part, kept where a signal handler
// can read it without locks or allocation: the writer fills the half that is
// not current, then flips the index, so the half selected by the index's low
// bit always holds a complete, NUL-terminated name.
namespace tes::crashlog
{
constexpr std::size_t kNameBytes = 160;

extern char bufferA[2][kNameBytes];
extern std::atomic<int> currentA;

static_assert (std::atomic<int>::is_always_lock_free, "read from signal handlers");

// The current part's file name (no folder); empty before the first part opened.
inline const char* currentName() noexcept
{
    return bufferA[currentA.load (std::memory_order_acquire) & 1];
}

// Writer side: copies the name (cut to kNameBytes - 1 bytes) into the spare
// half and makes it current. Only the logger calls this, from one thread at a time.
void publish (const char* name) noexcept;
} // namespace tes::crashlog
