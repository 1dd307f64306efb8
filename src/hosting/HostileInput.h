#pragma once

// Checks on bytes from outside (a project file, a scan cache) made before
// they reach JUCE's parsers, which trust them.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string_view>

namespace tes::sbx
{
// Deepest element nesting a plugin description may have; a real one is a
// single element with attributes.
constexpr int kMaxDescriptionDepth = 8;

// Whether the XML text nests elements no deeper than maxDepth. Text that is
// not well-formed may pass: the parser refuses it afterwards. Linear, no
// recursion.
bool xmlNestingWithin (const juce::String& xmlText, int maxDepth);
bool xmlNestingWithinBytes (std::string_view xmlText, int maxDepth);

// Deepest element nesting a state in JUCE's binary XML form may have; JUCE's
// VST3 host writes two levels.
constexpr int kMaxStateXmlDepth = 16;

// Why JUCE's host must not read this state ("" when it may): JUCE's binary
// XML whose text nests deeper than kMaxStateXmlDepth (JUCE's parser recurses
// once per level, on the message thread's stack), or whose IComponent or
// IEditController part claims more bytes than its base-64 text can hold (the
// decoder allocates and zero-fills what the claim says). Anything else is
// left to the host and the plugin.
juce::String juceXmlStateProblem (const void* data, std::size_t size);

// The plugin's own counts, against which a VST2 program or bank is checked.
struct Vst2Counts
{
    int numParameters = 0;
    int numPrograms = 0;
    int currentProgram = 0;
};

// Why JUCE's VST2 loader must not read this state ("" when it may): a
// program ('FxCk') or bank ('FxBk') whose counts exceed the bytes present or
// the plugin's own counts, a bank whose programs are not all programs of the
// same size, or an opaque chunk ('FPCh', 'FBCh') whose size is negative or
// larger than what follows. Anything that is not such a file is left to the
// plugin.
juce::String vst2StateProblem (const void* data, std::size_t size, const Vst2Counts& plugin);
} // namespace tes::sbx
