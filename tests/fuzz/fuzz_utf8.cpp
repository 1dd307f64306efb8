// Text from outside bytes must always come out as valid UTF-8.
#include "protocol/Utf8.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = tes::sbx::utf8Text (reinterpret_cast<const char*> (data), size);
    const auto* utf8 = text.toRawUTF8();
    if (! juce::CharPointer_UTF8::isValidString (utf8, (int) std::strlen (utf8)))
        __builtin_trap();

    // The backward walks that malformed text broke.
    text.lastIndexOf ("\t");
    text.upToLastOccurrenceOf ("|", false, false);
    text.trim().toLowerCase();
    return 0;
}
