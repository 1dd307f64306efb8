/*
 * Rewrites control characters in a string as visible escapes, character by character, so that the
 * result stays on one log line.
 */
#include "diagnostics/LogText.h"

namespace tes
{
namespace
{
bool isControl (juce::juce_wchar c) noexcept { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }
} // namespace

juce::String escapeForLog (const juce::String& text)
{
    auto p = text.getCharPointer();
    // This first pass lets the usual case, text without control characters, return unchanged and
    // skip building a second string one character at a time.
    bool any = false;
    for (auto q = p; ! q.isEmpty(); ++q)
        any = any || isControl (*q);
    if (! any)
        return text;

    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8() + 16);
    for (; ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (! isControl (c))
            out += juce::String::charToString (c);
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x80)
            out += "\\x" + juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else
            out += "\\u" + juce::String::toHexString ((int) c).paddedLeft ('0', 4);
    }
    return out;
}
} // namespace tes
