// The log part size from "TES_LOG_ROLL_MB".
#include "diagnostics/TessivarLogger.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string value (reinterpret_cast<const char*> (data), size);
    const auto bytes = TessivarLogger::rollBytesFor (value.c_str());

    // Allowed are 0, 20971520 or whole multiples of 1048576 up to 1024 of them: 5242880 passes as
    // 5, while 5242881 traps.
    if (bytes != 0 && bytes != 20971520 && (bytes % 1048576 != 0 || bytes > 1024LL * 1048576))
        __builtin_trap();
    return 0;
}
