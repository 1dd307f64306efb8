#pragma once

// Why a plugin file cannot load, found by reading it (never by running any of
// its code): not a shared library, built for another machine, a library it
// needs that is nowhere to be found, or no plugin entry point.

#include <juce_core/juce_core.h>

namespace tes::coord
{
// The binary of a plugin path: the file itself, or for a VST3 bundle the
// shared library in Contents/<arch>-linux.
juce::File pluginBinaryOf (const juce::File& plugin);

// A reason in words, or empty when the file looks loadable.
juce::String whyPluginCannotLoad (const juce::File& plugin);

// The same for the bytes of a library (binary: where it lies, for $ORIGIN
// and the library search); vst3 picks the entry point looked for.
juce::String whyLibraryCannotLoad (const void* bytes, std::size_t size, bool vst3, const juce::File& binary);
} // namespace tes::coord
