// The preset pill through the real worker: what the coordinator says is
// shown, the plugin's gestures and its program changes reach the label; and
// a preset file written by the pills loads back into the plugin unchanged.

#include "e2e/editor/EditorSupport.h"
#include "hosting/PluginStateRead.h"
#include "hosting/ShellAwareVst2Format.h"
#include "presets/PresetPills.h"

#include <cstdlib>

namespace tes::e2e::audio
{
namespace
{
// The plugin's gesture begins and ends as the worker streams them home.
bool gesturesCame (AudioSession& s, int count)
{
    for (int i = 0; i < count; ++i)
        if (! s->waitFor (MsgType::ParamGesture, kReplyMs))
            return false;
    return true;
}

juce::String labelLine (const juce::String& label) { return "[Presets] label \"" + label + "\""; }
} // namespace

TEST (PresetPill, LabelFollowsPresetShownGesturesAndPrograms)
{
    NEEDS_DISPLAY();
    // Two gestures once the block size is known.
    auto s = editorSession ("pill", { { "TPF_AUTOMATE", "begin:3;end:3;wait:100;begin:3;end:3" }, { "TPF_AUTOMATE_START", "prepare" } });
    ASSERT_TRUE (*s);
    ASSERT_TRUE (s->loadOk (Format::vst3));
    ASSERT_TRUE (openEditor (*s));
    EXPECT_TRUE (s->waitForLog (labelLine ("Init"))) << "the current program names the pill";

    ASSERT_TRUE (s->send (encodePresetShown ("My Lead", true, false, -1)));
    EXPECT_TRUE (s->waitForLog (labelLine ("My Lead")));

    ASSERT_TRUE (s->prepare());
    ASSERT_TRUE (gesturesCame (*s, 4));
    ASSERT_TRUE (s->barrier());
    EXPECT_TRUE (s->waitForLog (labelLine ("My Lead *")));
    EXPECT_EQ (s->countLogs (labelLine ("My Lead *")), 1u) << "a second gesture changes nothing";

    // Nothing shown: the plugin's program, cut to fit.
    ASSERT_TRUE (s->send (encodePresetShown ("", false, false, -1)));
    EXPECT_TRUE (s->waitForLog (labelLine ("Init"), kReplyMs, 0));
    ASSERT_TRUE (s->send (encodeSetProgram (2)));
    EXPECT_TRUE (s->waitForLog (labelLine ("Warm Strings Ensemble Delu...")));
}

TEST (PresetPill, TheRecordKeptWithoutAnEditorShowsWhenItOpens)
{
    NEEDS_DISPLAY();
    auto s = editorSession ("pill", { { "TPF_AUTOMATE", "begin:3;end:3" }, { "TPF_AUTOMATE_START", "prepare" } });
    ASSERT_TRUE (*s);
    ASSERT_TRUE (s->loadOk (Format::vst2));
    ASSERT_TRUE (s->send (encodePresetShown ("Song Pad", true, false, -1)));
    ASSERT_TRUE (s->prepare());
    ASSERT_TRUE (gesturesCame (*s, 2));
    ASSERT_TRUE (s->barrier());
    ASSERT_TRUE (openEditor (*s));
    EXPECT_TRUE (s->waitForLog (labelLine ("Song Pad *")));
}

// What the save key writes is what the plugin takes back: the state in the
// file, sent as SetState, comes back from GetState byte for byte.
TEST (PresetFiles, ASavedPresetLoadsBackIntoThePluginByteExactly)
{
    for (const auto f : { Format::vst3, Format::vst2 })
    {
        SCOPED_TRACE (formatName (f));
        juce::ScopedJuceInitialiser_GUI juce;
        PrivateHome home ("preset-file");
        const std::string oldHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
        setenv ("HOME", home.path().c_str(), 1);

        juce::AudioPluginFormatManager formats;
        if (f == Format::vst3)
            formats.addFormat (new juce::VST3PluginFormat());
        else
            formats.addFormat (new ShellAwareVst2Format());
        juce::OwnedArray<juce::PluginDescription> types;
        formats.getFormat (0)->findAllTypesForFile (types, fixturePath (f));
        ASSERT_FALSE (types.isEmpty());
        juce::String error;
        auto plugin = formats.createPluginInstance (*types[0], 48000.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;
        // Away from the defaults, so that a load that did nothing would show.
        plugin->getParameters()[1]->setValueNotifyingHost (0.3f);
        plugin->setCurrentProgram (3);

        juce::File saved;
        {
            PresetPills pills (*plugin);
            pills.presetStateGetter = [&] (juce::MemoryBlock& out)
            {
                tes::hosting::readPluginState (*plugin, out);
                return out.getSize() > 0;
            };
            pills.saveAs ("Round Trip");
            saved = tes::pluginPresets::fileFor (pills.getPluginKey(), "Round Trip");
        }
        tes::pluginPresets::forgetShown (plugin.get());
        plugin.reset();
        setenv ("HOME", oldHome.c_str(), 1);

        ASSERT_TRUE (saved.existsAsFile());
        ASSERT_TRUE (saved.getFullPathName().startsWith (home.path().c_str()));
        juce::MemoryBlock state;
        ASSERT_TRUE (state.fromBase64Encoding (juce::JSON::parse (saved)["state"].toString()));
        ASSERT_GT (state.getSize(), 0u);

        AudioSession s;
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (f));
        const auto fresh = s.getState();
        ASSERT_TRUE (fresh);
        EXPECT_NE (fresh->state, state) << "the saved state must differ from a fresh plugin's";
        auto r = s.request (encodeSetState (state, false), MsgType::SetStateResult, decodeSetStateResult);
        ASSERT_TRUE (r && r->ok);
        const auto back = s.getState();
        ASSERT_TRUE (back);
        EXPECT_EQ (back->state, state);
    }
}
} // namespace tes::e2e::audio
