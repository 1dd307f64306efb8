/*
 * Tests an environment variable once and keeps the answer in a static, so later changes go unseen.
 */
#include "editor/ReplayTrace.h"

#include <cstdlib>
#include <cstring>

namespace collab
{
bool replayTraceValueOn (const char* value) noexcept
{
    return value != nullptr && std::strcmp (value, "1") == 0;
}

bool replayTraceAll()
{
    static const bool on = replayTraceValueOn (std::getenv ("TES_REPLAY_TRACE"));
    return on;
}
} // namespace collab
