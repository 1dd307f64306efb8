// The SetState gate, with and without a sealing coordinator, and the copy the
// worker makes of an accepted state.
#include "protocol/CoordinatorMessages.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    const bool seals = (data[0] & 1) != 0;
    std::vector<std::uint8_t> message (data, data + size);
    message[0] = 12;

    const auto check = tes::sbx::checkSetState (message.data(), message.size(), seals);
    if (! check.accepted)
        return 0;

    if (check.size > 0x0FFFFFFF || check.offset + check.size > message.size())
        __builtin_trap();

    std::vector<std::uint8_t> state (check.size + 1, 0);
    std::memcpy (state.data(), message.data() + check.offset, check.size);
    return 0;
}
