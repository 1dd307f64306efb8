#include "editor/DiagSwitches.h"

#include <cstdlib>

namespace tes
{
bool diagOff (const juce::String& key)
{
    static const juce::StringArray tokens = []
    {
        juce::StringArray t;
        if (auto* v = std::getenv ("TES_DIAG_OFF"))
            t.addTokens (juce::String::fromUTF8 (v), ",", "");
        return t;
    }();

    return tokens.contains (key);
}
} // namespace tes
