// The Turtle nesting check the worker puts before lilv (LV2 states, manifests
// and data files): whatever it lets through must be read by serd, lilv's
// recursive reader, without overflowing its stack. The first byte says how
// many times the rest is repeated, so that nesting deep enough to matter
// (tens of thousands of levels) fits in libFuzzer's small inputs.
#include "hosting/Lv2Bundles.h"

#include "serd/serd.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::string unit (reinterpret_cast<const char*> (data + 1), size - 1);
    const std::size_t repeats = 1 + (std::size_t) data[0] * 128;
    std::string text;
    text.reserve (std::min<std::size_t> (unit.size() * repeats, 1u << 20) + 1);
    for (std::size_t i = 0; i < repeats && text.size() + unit.size() <= (1u << 20); ++i)
        text += unit;

    if (tes::lv2::stateProblem (text.data(), text.size()).isNotEmpty())
        return 0;

    // As lilv reads a state: a string, up to its first NUL, strictly (lilv
    // never makes its readers lax; serd's lax mode loops for ever on some
    // input read from a string).
    SerdReader* reader = serd_reader_new (SERD_TURTLE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    serd_reader_read_string (reader, reinterpret_cast<const std::uint8_t*> (text.c_str()));
    serd_reader_free (reader);
    return 0;
}
