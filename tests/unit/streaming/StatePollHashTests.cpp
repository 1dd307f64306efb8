// The state poll's fingerprints: FNV-1a over the state's bytes, and the
// component hash that leaves out the controller part of JUCE's VST3 state.

#include "streaming/StatePoll.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
// The terminating zero is left out, so the result can be compared with the hash of decoded bytes,
// which have no terminator.
std::uint64_t hashOfText (const char* text) { return StatePoll::stateHash (text, std::strlen (text)); }

juce::MemoryBlock bytes (const char* text) { return { text, std::strlen (text) }; }

// JUCE's form is the byte count in decimal, a dot, then six bits per character in its own
// alphabet. Four bytes therefore give "4." and six characters.
juce::String juceBase64 (const char* text) { return bytes (text).toBase64Encoding(); }

// The state as JUCE's VST3 host writes it: binary XML of a VST3PluginState
// element with the listed children and their texts.
juce::MemoryBlock vst3State (const std::vector<std::pair<juce::String, juce::String>>& children)
{
    juce::XmlElement root ("VST3PluginState");
    for (const auto& [tag, text] : children)
        root.createNewChildElement (tag)->addTextElement (text);
    juce::MemoryBlock out;
    // The binary form puts a short header in front of the XML text. Without it the state is not
    // recognised as XML, as one of the cases further down shows.
    juce::AudioProcessor::copyXmlToBinary (root, out);
    return out;
}

std::uint64_t wholeHash (const juce::MemoryBlock& m) { return StatePoll::stateHash (m.getData(), m.getSize()); }
} // namespace

TEST (StatePollHash, IsFnv1aFromTheGivenStart)
{
    // With no bytes the hash is its start value, and a null pointer is fine as long as the size is
    // 0.
    EXPECT_EQ (StatePoll::stateHash (nullptr, 0), 0x14650fb0739d0383ull);
    EXPECT_EQ (hashOfText ("abc"), 0xe16801510db89efdull);
    EXPECT_NE (hashOfText ("abd"), hashOfText ("abc"));
    // The two hashes differ only by a final zero byte. FNV-1a multiplies after each byte, so a
    // zero still changes the result although the XOR does nothing.
    const unsigned char high[] = { 0xff, 0x80, 0x00 };
    EXPECT_NE (StatePoll::stateHash (high, 3), StatePoll::stateHash (high, 2));
}

TEST (StatePollHash, ComponentPartOfJuceVst3StateIsFingerprinted)
{
    // Both states share this text and differ only in the controller child, so a difference in
    // componentHash could come from nowhere else.
    const auto component = juceBase64 ("component bytes");
    const auto a = vst3State ({ { "IComponent", component }, { "IEditController", juceBase64 ("controller A") } });
    const auto b = vst3State ({ { "IComponent", component }, { "IEditController", juceBase64 ("controller B") } });

    // The hash is over the decoded bytes, not over the Base64 text or the XML around it.
    EXPECT_EQ (StatePoll::componentHash (a), hashOfText ("component bytes"));
    EXPECT_EQ (StatePoll::componentHash (b), StatePoll::componentHash (a)) << "the controller part must not count";
    EXPECT_NE (wholeHash (a), wholeHash (b)) << "while the state itself differs";

    // Same length and one changed letter at the end, with the controller part as in the first
    // state, so the component bytes alone must make the difference.
    const auto changed = vst3State ({ { "IComponent", juceBase64 ("component bytez") }, { "IEditController", juceBase64 ("controller A") } });
    EXPECT_NE (StatePoll::componentHash (changed), StatePoll::componentHash (a));
}

// The component's bytes as JUCE's own decoder gives them back, whatever their
// length (the last character holds a partial byte for most lengths).
TEST (StatePollHash, ComponentBytesOfEveryLengthAreDecodedAsJuceDoes)
{
    // The fixed seed gives the same bytes on each run, so a failing size can be reproduced.
    juce::Random random (42);
    // Three bytes are 24 bits and fill four characters exactly, while one byte needs two
    // characters and leaves four bits over. The larger sizes include lengths on and just past
    // powers of two.
    for (int size : { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 33, 255, 256, 4097, 65539 })
    {
        SCOPED_TRACE (size);
        juce::MemoryBlock component ((size_t) size, false);
        random.fillBitsRandomly (component.getData(), component.getSize());
        const auto text = component.toBase64Encoding();
        juce::MemoryBlock decoded;
        // Confirms first that JUCE itself restores the bytes, so that a mismatch below points at
        // componentHash and not at the input.
        ASSERT_TRUE (decoded.fromBase64Encoding (text));
        ASSERT_EQ (decoded, component);
        EXPECT_EQ (StatePoll::componentHash (vst3State ({ { "IComponent", text } })), wholeHash (component));
    }
}

TEST (StatePollHash, WhichChildCountsAndWhenTheWholeStateIsHashedInstead)
{
    // Four bytes, hence eight characters: "4." and six more. The damaged variants below are cut
    // from this text; dropping one character leaves 30 bits where 32 are needed.
    const auto good = juceBase64 ("part");
    struct Case
    {
        const char* what;
        juce::MemoryBlock state;
        bool componentOnly; // else the whole state's hash
    };
    // The first group must give the hash of "part". In the rest the component is absent or cannot
    // be decoded strictly, and the whole state is hashed instead, so no case ends without a
    // fingerprint. "cGFydA==" does encode "part" in standard Base64, but has no size and dot in
    // front.
    const std::vector<Case> cases {
        { "tag compared ignoring case", vst3State ({ { "icomponent", good } }), true },
        { "text trimmed", vst3State ({ { "IComponent", "\n  " + good + " \t" } }), true },
        { "first of two", vst3State ({ { "IComponent", good }, { "IComponent", juceBase64 ("other") } }), true },
        { "after other children", vst3State ({ { "IEditController", juceBase64 ("c") }, { "IComponent", good } }), true },
        { "no such child", vst3State ({ { "IEditController", good } }), false },
        { "no dot", vst3State ({ { "IComponent", "4AAAA" } }), false },
        { "negative size", vst3State ({ { "IComponent", "-1.AAAA" } }), false },
        { "size beyond the text", vst3State ({ { "IComponent", "999999999.AAAA" } }), false },
        { "a character too few", vst3State ({ { "IComponent", good.dropLastCharacters (1) } }), false },
        { "a character outside the alphabet", vst3State ({ { "IComponent", good.replaceSection (good.length() - 1, 1, "*") } }), false },
        { "a character beyond ASCII", vst3State ({ { "IComponent", good.replaceSection (good.length() - 1, 1, juce::String::charToString (0xe9)) } }), false },
        { "a space inside", vst3State ({ { "IComponent", good.replaceSection (3, 0, " ") } }), false },
        { "standard Base64 with padding", vst3State ({ { "IComponent", "cGFydA==" } }), false },
        { "not XML", bytes ("just bytes"), false },
        { "XML text without JUCE's binary header", bytes ("<VST3PluginState><IComponent>4.AAAAAA</IComponent></VST3PluginState>"), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Both possible results are computed here from the input, so a case needs only the flag
        // and no hash constant.
        EXPECT_EQ (StatePoll::componentHash (c.state), c.componentOnly ? hashOfText ("part") : wholeHash (c.state));
    }

    // A component that saved nothing is the hash of no bytes.
    EXPECT_EQ (StatePoll::componentHash (vst3State ({ { "IComponent", juce::MemoryBlock().toBase64Encoding() } })),
               StatePoll::hashStart);

    // A grandchild is not a direct child.
    juce::XmlElement root ("VST3PluginState");
    // The text is valid and would decode to "part"; only its depth in the tree makes it not count.
    root.createNewChildElement ("Wrapper")->createNewChildElement ("IComponent")->addTextElement (good);
    juce::MemoryBlock nested;
    juce::AudioProcessor::copyXmlToBinary (root, nested);
    EXPECT_EQ (StatePoll::componentHash (nested), wholeHash (nested));
}
