/*
 * Matches each log line against texts built from the run's block shape and files it under the
 * first kind that fits, as a count, a sum or a kept line. The constructor prepares the fixed
 * texts, and add() then tests the kinds in turn, returning at the first match. Numbers inside a
 * line are read by two strict helpers that give -1 on a mismatch. What no test accepts lands in
 * the unexpected list, so a changed wording in the worker shows up there.
 */
#include "LogAudit.h"

namespace tes::soak
{
namespace
{
// The digits at the start of text, or -1.
std::int64_t leadingNumber (const juce::String& text, int& length)
{
    length = 0;
    while (length < text.length() && juce::CharacterFunctions::isDigit (text[length]))
        ++length;
    // Eighteen digits always fit in 64 bits, so a longer run is refused before it can overflow.
    if (length == 0 || length > 18)
        return -1;
    return text.substring (0, length).getLargeIntValue();
}

// text == head + number + tail, with the number returned (or -1).
std::int64_t numberBetween (const juce::String& text, const juce::String& head, const juce::String& tail)
{
    // The length test demands at least one character between head and tail and stops the two from
    // overlapping in a short text.
    if (! text.startsWith (head) || ! text.endsWith (tail) || text.length() <= head.length() + tail.length())
        return -1;
    const auto middle = text.substring (head.length(), text.length() - tail.length());
    int used = 0;
    const auto n = leadingNumber (middle, used);
    // The digits must fill the whole gap: "12" gives 12, "12x" gives -1.
    return used == middle.length() ? n : -1;
}
} // namespace

LogAudit::LogAudit (BlockShape s) : shape (s)
{
    for (int i = 0; i < 2; ++i)
        prepareTexts[i] = "prepare sr=" + juce::String (i == 0 ? shape.sampleRate : shape.otherSampleRate) + " block="
                          + juce::String (shape.samples) + " ch=" + juce::String (shape.channels);
    preparedLine = "  -> prepared, latency=0 (plugin layout kept: ins=" + juce::String (shape.channels)
                   + " outs=" + juce::String (shape.channels) + ")";
}

void LogAudit::add (const juce::String& line)
{
    const juce::String beatHead = "processBlock heartbeat @ block ";
    if (line.startsWith (beatHead))
    {
        // Counted before the checks, so a bad heartbeat is in both the count and the bad list.
        ++heartbeatCount;
        const auto rest = line.substring (beatHead.length());
        int used = 0;
        const auto block = leadingNumber (rest, used);
        const auto shapeText = rest.substring (used);
        const juce::String shapeHead = " (" + juce::String (shape.channels) + "x" + juce::String (shape.samples) + ", midi=";
        // Blocks 1, 501 and 1001 pass, 500 does not. The MIDI count may be any number, zero
        // included.
        if (block < 1 || block % 500 != 1 || numberBetween (shapeText, shapeHead, ")") < 0)
            badBeats.push_back (line);
        return;
    }

    if (line == prepareTexts[0] || line == prepareTexts[1])
    {
        ++prepareCount;
        return;
    }

    // Compared as a prefix, because a count of dry blocks may follow. A count of 0 or any other
    // ending is not accepted and falls through to the unexpected lines.
    if (line.startsWith (preparedLine))
    {
        const auto rest = line.substring (preparedLine.length());
        if (rest.isEmpty())
        {
            ++preparedCount;
            return;
        }
        const auto dry = numberBetween (rest, ", ", " block(s) passed dry meanwhile");
        if (dry > 0)
        {
            ++preparedCount;
            drySum += (std::uint64_t) dry;
            return;
        }
    }

    if (line.startsWith ("setState"))
    {
        state.push_back (line);
        return;
    }

    if (line.startsWith ("UNKNOWN message type from coordinator (#"))
    {
        unknown.push_back (line);
        return;
    }

    const auto muted = numberBetween (line, "[Replay/guard] param stream: ",
                                      " change(s) not streamed home while muted (a state load or a replayed gesture)");
    if (muted > 0)
    {
        mutedSum += (std::uint64_t) muted;
        return;
    }

    others.push_back (line);
}
} // namespace tes::soak
