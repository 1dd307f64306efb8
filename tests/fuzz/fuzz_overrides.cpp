// The lifecycle-lock overrides file and the key normalisation.
#include "hosting/PluginLoadLock.h"
#include "protocol/Utf8.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // As the worker reads the file: malformed bytes become U+FFFD first.
    const auto text = tes::sbx::utf8Text (reinterpret_cast<const char*> (data), size);
    const auto entries = tes::sbx::PluginLoadLock::parseOverrides (text);
    for (const auto& entry : entries)
        if (entry.empty())
            __builtin_trap();

    tes::sbx::PluginLoadLock::normaliseKey (text);
    tes::sbx::PluginLoadLock::lockNameFor (text);
    return 0;
}
