// Parameter and control messages through the real worker: SetParameter and
// GetParameter, the parameter list, reset to defaults with its exclusions,
// programs, and ResetPlugin.

#include "e2e/audio/AudioSupport.h"

#include <cstring>
#include <limits>
#include <set>

namespace tes::e2e::audio
{
namespace
{
struct FormatFacts
{
    Format format;
    int parameterCount;
};

// What JUCE's hosts list for the test plugin: VST2 its 11 parameters; VST3
// those, "Program" (with 2 or more programs) and 16 x 130 MIDI CC proxies.
const FormatFacts kFormats[] = { { Format::vst2, 11 }, { Format::vst3, 11 + 1 + 16 * 130 } };

std::vector<float> readAll (AudioSession& s, int count)
{
    std::vector<float> v;
    for (int i = 0; i < count; ++i)
    {
        auto p = s.getParameter (i);
        v.push_back (p ? p->value : -1.0f);
    }
    return v;
}
} // namespace

TEST (AudioParameters, SetClampsGetReadsAndIndicesOutOfRangeChangeNothing)
{
    for (const auto& f : kFormats)
    {
        SCOPED_TRACE (formatName (f.format));
        AudioSession s;
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (f.format));

        struct Case
        {
            int index;
            float sent, read;
        };
        const Case cases[] = { { 0, 1.5f, 1.0f }, { 1, -0.2f, 0.0f }, { 2, 0.25f, 0.25f }, { 3, 0.0f, 0.0f }, { 4, 1.0f, 1.0f },
                                { 5, std::numeric_limits<float>::quiet_NaN(), 0.0f } };
        for (const auto& c : cases)
        {
            ASSERT_TRUE (s.send (encodeSetParameter (c.index, c.sent)));
            auto p = s.getParameter (c.index);
            ASSERT_TRUE (p);
            EXPECT_EQ (p->index, c.index);
            EXPECT_EQ (p->value, c.read) << "SetParameter (" << c.index << ", " << c.sent << ")";
            EXPECT_EQ (p->parameterCount, f.parameterCount);
        }

        // Out of range: no parameter changes; reads answer 0 with the count.
        const auto before = readAll (s, 11);
        ASSERT_TRUE (s.send (encodeSetParameter (f.parameterCount + 88, 0.7f)));
        ASSERT_TRUE (s.send (encodeSetParameter (-1, 0.7f)));
        EXPECT_EQ (readAll (s, 11), before);
        for (const int index : { -1, f.parameterCount, f.parameterCount + 88 })
        {
            auto p = s.getParameter (index);
            ASSERT_TRUE (p);
            EXPECT_EQ (p->index, index);
            EXPECT_EQ (p->value, 0.0f);
            EXPECT_EQ (p->parameterCount, f.parameterCount);
        }
        EXPECT_TRUE (s->isRunning());
    }
}

TEST (AudioParameters, WithoutPluginSetDoesNothingAndGetAnswersZeros)
{
    AudioSession s;
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.send (encodeSetParameter (0, 0.5f)));
    for (const int index : { -1, 0, 3 })
    {
        auto p = s.getParameter (index);
        ASSERT_TRUE (p);
        EXPECT_EQ (p->index, index);
        EXPECT_EQ (p->value, 0.0f);
        EXPECT_EQ (p->parameterCount, 0);
    }
}

TEST (AudioParameters, ParameterListCarriesNamesAndIds)
{
    const std::vector<juce::String> own = { "Gain",        "Tone",        "Drive",      "Width",
                                            "Depth",       "Rate",        "Bypass",     "MIDI CC 0|1",
                                            "MIDI CC Mod", "_textInput",  "Soft Bypass" };
    for (const auto& f : kFormats)
    {
        SCOPED_TRACE (formatName (f.format));
        AudioSession s;
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (f.format));

        auto list = s.request (encodeGetParameterList(), MsgType::ParameterList, decodeParameterList);
        ASSERT_TRUE (list && list->wellFormed);
        ASSERT_EQ ((int) list->names.size(), f.parameterCount);
        ASSERT_EQ (list->ids.size(), list->names.size());
        EXPECT_EQ (std::vector<juce::String> (list->names.begin(), list->names.begin() + 11), own);
        EXPECT_EQ (s.countLogs ("paramList: " + juce::String (f.parameterCount) + " parameters (with ids)"), 1u);

        if (f.format == Format::vst2)
        {
            // JUCE's VST2 host names its parameters by index.
            for (int i = 0; i < 11; ++i)
                EXPECT_EQ (list->ids[(size_t) i], juce::String (i));
        }
        else
        {
            EXPECT_EQ (list->names[11], "Program");
            EXPECT_EQ (list->names[12], "MIDI CC 0|0");
            // VST3 parameter ids: numbers of their own, one per parameter.
            std::set<juce::String> unique (list->ids.begin(), list->ids.end());
            EXPECT_EQ (unique.size(), list->ids.size());
            EXPECT_NE (list->ids[1], "1");
            for (const auto& id : list->ids)
                EXPECT_TRUE (id.isNotEmpty() && id.containsOnly ("0123456789")) << id;
        }
    }
}

// A plugin without parameters, and no plugin at all: the type byte and a
// count of 0, nothing else.
TEST (AudioParameters, EmptyParameterListIsTheCountAlone)
{
    for (const bool withPlugin : { false, true })
    {
        SCOPED_TRACE (withPlugin ? "VST2 without parameters" : "no plugin");
        AudioSession s (Switches { { "TPF_PARAMS", "none" } });
        ASSERT_TRUE (s);
        if (withPlugin)
            ASSERT_TRUE (s.loadOk (Format::vst2));

        ASSERT_TRUE (s.send (encodeGetParameterList()));
        auto m = s->waitFor (MsgType::ParameterList, kReplyMs);
        ASSERT_TRUE (m);
        const std::uint8_t expected[] = { tes::sbx::toByte (MsgType::ParameterList), 0, 0, 0, 0 };
        ASSERT_EQ (m->data.getSize(), sizeof (expected));
        EXPECT_EQ (std::memcmp (m->data.getData(), expected, sizeof (expected)), 0);
        EXPECT_EQ (s.countLogs ("paramList: 0 parameters (with ids)"), 1u);
    }
}

// Reset to defaults leaves the bypass parameter, anything named Bypass, and
// the MIDI CC proxies ("MIDI CC 0|1") alone, resets everything else (also
// "MIDI CC Mod") and counts what it reset.
TEST (AudioParameters, ResetToDefaultsSkipsBypassAndMidiCcProxies)
{
    struct Case
    {
        Format format;
        // Per index 0 to 12: the value after the reset; -1 for "left alone".
        std::vector<float> after;
        int count;
    };
    constexpr float kept = -1.0f;
    const Case cases[] = {
        // JUCE's VST2 host reports 0 as every default, and keeps its own
        // bypass parameter outside the list: "Soft Bypass" is ordinary there.
        { Format::vst2, { 0, 0, 0, 0, 0, 0, kept, kept, 0, 0, 0 }, 9 },
        // VST3: "Soft Bypass" is the bypass parameter; index 11 is then the
        // first MIDI CC proxy ("MIDI CC 0|0"), as one program gives no
        // "Program" parameter.
        { Format::vst3, { 0.25f, 0.5f, 0, 1, 0.3f, 0.5f, kept, kept, 0, 0, kept, kept, kept }, 8 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (formatName (c.format));
        AudioSession s (Switches { { "TPF_PROGRAMS", "" } });
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (c.format));

        const int n = (int) c.after.size();
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE (s.send (encodeSetParameter (i, 0.75f)));
        ASSERT_EQ (readAll (s, n), std::vector<float> ((size_t) n, 0.75f));

        const auto firstLog = s->logCount();
        ASSERT_TRUE (s.send (encodeResetToDefaults()));
        ASSERT_TRUE (s.barrier());
        EXPECT_TRUE (s.waitForLog ("reset to defaults: " + juce::String (c.count)
                                   + " parameter(s) back to the plugin's own defaults (the Reset pill)", 0, firstLog));

        const auto values = readAll (s, n);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ (values[(size_t) i], c.after[(size_t) i] == kept ? 0.75f : c.after[(size_t) i]) << "parameter " << i;
    }

    AudioSession none;
    ASSERT_TRUE (none);
    ASSERT_TRUE (none.send (encodeResetToDefaults()));
    ASSERT_TRUE (none.barrier());
    EXPECT_EQ (none.countLogs ("reset to defaults"), 0u) << "no plugin, no line";
}

TEST (AudioParameters, SetProgramWithinBoundsOnly)
{
    struct Case
    {
        Format format;
        int program;
        const char* line; // nullptr: nothing happens
    };
    const Case cases[] = {
        { Format::vst2, 2, "program 2 \"Pads / Warm Strings Ense\" loaded (the preset list)" }, // VST2 cuts names to 24 bytes
        { Format::vst2, 4, "program 4 \"Keys / Bright\" loaded (the preset list)" },
        { Format::vst2, 5, nullptr }, // the number of programs
        { Format::vst2, -1, nullptr },
        { Format::vst3, 2, "program 2 \"Pads / Warm Strings Ensemble Deluxe Edition\" loaded (the preset list)" },
        { Format::vst3, 0, "program 0 \"Init\" loaded (the preset list)" },
        { Format::vst3, 5, nullptr },
        // LV2: the plugin's presets, in the order of their URIs (preset1 to
        // preset5 for a JUCE-made plugin, so its programs' own order).
        { Format::lv2, 0, "program 0 \"Init\" loaded (the preset list)" },
        { Format::lv2, 2, "program 2 \"Pads / Warm Strings Ensemble Deluxe Edition\" loaded (the preset list)" },
        { Format::lv2, 4, "program 4 \"Keys / Bright\" loaded (the preset list)" },
        { Format::lv2, 5, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (formatName (c.format)) + " program " + std::to_string (c.program));
        AudioSession s;
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (c.format));
        const auto before = s.eventLog();

        const auto firstLog = s->logCount();
        ASSERT_TRUE (s.send (encodeSetProgram (c.program)));
        ASSERT_TRUE (s.barrier());
        EXPECT_EQ (s.countLogs ("program ", firstLog), c.line != nullptr ? 1u : 0u);
        if (c.line != nullptr)
            EXPECT_EQ (s.countLogs (c.line, firstLog), 1u);
        if (c.format == Format::vst2)
            EXPECT_EQ (s.eventLog().size() > before.size(), c.line != nullptr) << "the plugin was (not) asked to change programs";
        if (c.format == Format::lv2 && c.line != nullptr) // the preset's state names the plugin's program
            EXPECT_TRUE (s.waitForEvent ("program " + std::to_string (c.program), 5000)) << s.eventLog();
    }

    AudioSession none;
    ASSERT_TRUE (none);
    ASSERT_TRUE (none.send (encodeSetProgram (0)));
    ASSERT_TRUE (none.barrier());
    EXPECT_EQ (none.countLogs ("program "), 0u);
}

TEST (AudioParameters, ResetPluginResetsAndAlwaysLogs)
{
    for (const bool withPlugin : { false, true })
    {
        SCOPED_TRACE (withPlugin ? "with a plugin" : "no plugin");
        AudioSession s;
        ASSERT_TRUE (s);
        if (withPlugin)
        {
            ASSERT_TRUE (s.loadOk (Format::vst2));
            ASSERT_TRUE (s.prepare());
        }
        // JUCE's VST2 host resets a running plugin by switching it off and on.
        const auto releasesBefore = countLinesContaining (splitLogLines (s.eventLog()), " release");

        ASSERT_TRUE (s.send (encodeResetPlugin()));
        ASSERT_TRUE (s.barrier());
        EXPECT_EQ (s.countLogs ("reset: the DAW muted this effect - its state is cleared"), 1u);
        const auto releasesAfter = countLinesContaining (splitLogLines (s.eventLog()), " release");
        EXPECT_EQ (releasesAfter - releasesBefore, withPlugin ? 1u : 0u);
    }
}
} // namespace tes::e2e::audio
