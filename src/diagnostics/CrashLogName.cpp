/*
 * Copies a log name, cut to 159 bytes and with null taken as empty, into the spare half; the final
 * release store exposes it only when complete.
 */
#include "diagnostics/CrashLogName.h"

namespace tes::crashlog
{
char bufferA[2][kNameBytes] = {};
std::atomic<int> currentA { 0 };

void publish (const char* name) noexcept
{
    const int spare = (currentA.load (std::memory_order_relaxed) & 1) ^ 1;
    char* dest = bufferA[spare];

    std::size_t n = 0;
    if (name != nullptr)
        for (; n < kNameBytes - 1 && name[n] != '\0'; ++n)
            dest[n] = name[n];
    dest[n] = '\0';

    currentA.store (spare, std::memory_order_release);
}
} // namespace tes::crashlog
