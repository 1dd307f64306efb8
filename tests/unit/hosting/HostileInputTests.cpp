/*
 * Runs two checks on plugin state over tables of small inputs. xmlNestingWithin must measure how
 * deep real elements nest, and juceXmlStateProblem must return a non-empty text for state it
 * refuses and an empty one for the rest, including data that is not binary XML at all.
 */
#include "hosting/HostileInput.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tes::sbx;

TEST (XmlNesting, CountsElementsNotLookalikes)
{
    struct Case
    {
        const char* xml;
        int maxDepth;
        bool within;
    };
    // A self-closing child adds no level, so a with two b/ children fits a limit of 1, while an
    // opened b inside a needs 2. Markup in quotes, comments, CDATA or a DOCTYPE counts for
    // nothing.
    const Case cases[] = {
        { "<PLUGIN name=\"x\" format=\"VST\"/>", 1, true },
        { "<?xml version=\"1.0\"?><a><b/><b/></a>", 1, true },
        { "<a><b></b></a>", 1, false },
        { "<a><b></b></a>", 2, true },
        { "<a x=\"<b><c><d>\" y='/>'><e/></a>", 1, true },
        { "<a><!-- <b><c><d> --><![CDATA[<e><f>]]></a>", 1, true },
        { "<!DOCTYPE a [<!ENTITY e \"<b>\">]><a/>", 1, true },
        { "<a><a><a><a>", 3, false },
        { "", 0, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (xmlNestingWithin (c.xml, c.maxDepth), c.within) << c.xml << " within " << c.maxDepth;
}

TEST (JuceXmlState, DeepNestingAndOverclaimedPartsAreProblems)
{
    // Builds the state as two little-endian ints, a marker and a length, then the text; declared
    // lets a case make the length disagree with the text.
    const auto binaryXml = [] (const std::string& text, std::optional<int> declared = {})
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt (declared.value_or ((int) text.size()));
        out.write (text.data(), text.size());
        return out.getMemoryBlock();
    };
    std::string deep;
    for (int i = 0; i < kMaxStateXmlDepth + 1; ++i)
        deep += "<a>";

    struct Case
    {
        const char* what;
        juce::MemoryBlock state;
        bool refused;
    };
    // A part reads as a byte count, a dot and 6-bit characters: 11 characters hold 66 bits, enough
    // for 8 bytes, and 4 hold exactly 3, so a claim of 7 over AAAA is refused.
    const Case cases[] = {
        { "not binary XML", juce::MemoryBlock ("CcnK....", 8), false },
        { "JUCE's own VST3 state", binaryXml ("<VST3PluginState><IComponent>8.ABCDEFGHIJK</IComponent></VST3PluginState>"), false },
        { "a claim the text can hold", binaryXml ("<VST3PluginState><IEditController>3.ABCD</IEditController></VST3PluginState>"), false },
        { "a part without a size", binaryXml ("<VST3PluginState><IComponent>ABCD</IComponent></VST3PluginState>"), false },
        { "one level too deep", binaryXml (deep), true },
        // JUCE reads only as much text as the length field says.
        { "too deep past the declared length", binaryXml (deep, 3), false },
        { "a component claiming 2 GB", binaryXml ("<VST3PluginState><IComponent>2000000000.AAAA</IComponent></VST3PluginState>"), true },
        { "a claim past its text", binaryXml ("<VST3PluginState><IComponent>7.AAAA</IComponent></VST3PluginState>"), true },
        { "a negative length", binaryXml (deep, -5), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (juceXmlStateProblem (c.state.getData(), c.state.getSize()).isNotEmpty(), c.refused) << c.what;
}
