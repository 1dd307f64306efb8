/*
 * Scans /proc/<pid>/status for the line that starts with a given key and returns its figure in
 * KiB, or nothing when no usable figure is found.
 */
#include "ProcStatus.h"

#include <fstream>
#include <sstream>
#include <string>

namespace tes::soak
{
namespace
{
std::optional<std::int64_t> statusField (pid_t pid, const std::string& key)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/status");
    std::string line;
    while (std::getline (in, line))
    {
        if (line.compare (0, key.size(), key) != 0)
            continue;
        std::istringstream rest (line.substr (key.size()));
        std::int64_t value = -1;
        std::string unit;
        rest >> value >> unit;
        // "VmRSS:   1234 kB" yields 1234; a number that cannot be read leaves the unit empty and
        // ends here too.
        if (value < 0 || unit != "kB")
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}
} // namespace

std::optional<std::int64_t> residentKiB (pid_t pid) { return statusField (pid, "VmRSS:"); }
std::optional<std::int64_t> peakResidentKiB (pid_t pid) { return statusField (pid, "VmHWM:"); }
} // namespace tes::soak
