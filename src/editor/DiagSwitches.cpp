/*
 * Looks up diagnostic switches in one comma-separated environment variable. With "fit,poll"
 * exactly those two keys match; case counts and blanks are not trimmed.
 */
#include "editor/DiagSwitches.h"

#include "protocol/Utf8.h"

#include <cstdlib>
#include <cstring>

namespace tes
{
bool diagOff (const juce::String& key)
{
    static const juce::StringArray tokens = []
    {
        juce::StringArray t;
        if (auto* v = std::getenv ("TES_DIAG_OFF"))
            t.addTokens (tes::sbx::utf8Text (v, std::strlen (v)), ",", "");
        return t;
    }();

    return tokens.contains (key);
}
} // namespace tes
