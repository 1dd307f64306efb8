/*
 * Looks up font data by resource name in BinaryData and turns it into typefaces, handed out
 * through one accessor per weight.
 */
#include "resources/EmbeddedFonts.h"

#include <BinaryData.h>

namespace tes::resources
{
namespace
{
juce::Typeface::Ptr load (const char* resourceName)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (resourceName, size);
    if (data == nullptr || size <= 0)
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}
} // namespace

juce::Typeface::Ptr plexSansRegular()
{
    // The first call's result is kept, a null one included, so a failed load is not retried.
    static const juce::Typeface::Ptr face = load ("IBMPlexSansRegular_ttf");
    return face;
}

juce::Typeface::Ptr plexSansSemiBold()
{
    static const juce::Typeface::Ptr face = load ("IBMPlexSansSemiBold_ttf");
    return face;
}
} // namespace tes::resources
