// Every decoder of the worker's messages, as the coordinator runs them on
// whatever arrives, and the one-line description tools print.
#include "protocol/MessageNames.h"
#include "protocol/ToCoordinator.h"

#include <cstddef>
#include <cstdint>

// Most results are dropped, since for those decoders the test is only that they return on any
// input, even an empty one.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace tes::sbx;
    const juce::MemoryBlock m (data, size);

    decodeHello (m);
    decodeLoadResult (m);
    decodeLog (m);
    decodePrepareResult (m);
    // The buffer is compared with the announced shape only when it holds channels: a result
    // announcing 2 x 64 with no audio passes, but one carrying 2 x 32 traps.
    if (const auto r = decodeProcessResult (m); r && r->audio.getNumChannels() != 0)
        if (r->audio.getNumChannels() != r->numChannels || r->audio.getNumSamples() != r->numSamples)
            __builtin_trap();
    decodeEditorState (m);
    decodeParameterValue (m);
    // The cast turns a negative declared size into a huge one, so it cannot match and traps too.
    if (const auto s = decodeState (m); s && s->wellFormed && (std::size_t) s->declaredSize != s->state.getSize())
        __builtin_trap();
    decodeParameterList (m);
    decodeScanResult (m);
    decodeSharedMemoryResult (m);
    decodeTypingKey (m);
    decodeSetStateResult (m);
    decodeLatencyChanged (m);
    decodeStateHash (m);
    decodeEditorGeometry (m);
    decodeRequestKeysShared (m);
    decodeRequestBypass (m);
    decodeKeyChord (m);
    decodeParamGesture (m);
    decodePresetPicked (m);
    decodeScanningShellPlugin (m);
    describe (m);
    return 0;
}
