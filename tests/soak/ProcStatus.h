#pragma once

// Reading a process's memory figures from /proc/<pid>/status.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace tes::soak
{
// The "VmRSS:" line, in KiB; nothing when the process or the line is missing.
std::optional<std::int64_t> residentKiB (pid_t pid);
// The "VmHWM:" line (peak resident size), in KiB.
std::optional<std::int64_t> peakResidentKiB (pid_t pid);
} // namespace tes::soak
