#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tes::hosting
{
// Flush-to-zero and denormals-are-zero on the calling thread, as every DAW's
// audio thread has them: without them the decaying feedback of reverbs and
// filters turns into denormal samples, which cost CPU and reach the output.
// A plugin may switch them off inside its own calls; called before each call
// into the plugin, this puts them back (only a read of the control register
// while they are set).
inline void keepDenormalsFlushed() noexcept
{
    if (! juce::FloatVectorOperations::areDenormalsDisabled())
        juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);
}
} // namespace tes::hosting
