// Plugin files are outside bytes: reading one to say why it cannot load must
// never read past it, whatever its headers claim.
#include "coordinator/PluginFileCheck.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly size bytes, so that ASan sees any read past the end.
    std::vector<std::uint8_t> bytes (data, data + size);
    const auto why = tes::coord::whyLibraryCannotLoad (bytes.data(), bytes.size(), size > 0 && (data[0] & 1) != 0,
                                                       juce::File ("/nonexistent/plugin.so"));
    (void) why.length();
    return 0;
}
