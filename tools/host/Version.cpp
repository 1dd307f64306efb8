#include "tessivar/host.h"

namespace tessivar
{
Version libraryVersion() noexcept
{
    return { TESSIVAR_HOST_VERSION_MAJOR, TESSIVAR_HOST_VERSION_MINOR, TESSIVAR_HOST_VERSION_PATCH,
             TESSIVAR_HOST_PROTOCOL_VERSION };
}

const char* toString (ProcessStatus s) noexcept
{
    switch (s)
    {
        case ProcessStatus::processed: return "processed";
        case ProcessStatus::passedDry: return "passed dry";
        case ProcessStatus::deadlineMissed: return "deadline missed";
        case ProcessStatus::workerGone: return "worker gone";
    }
    return "unknown";
}

Listener::~Listener() = default;
} // namespace tessivar
