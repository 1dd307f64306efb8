// Writes valid messages of every type into corpus/<target>/ so each fuzz run
// starts from real protocol traffic. Run by scripts/fuzz.sh --seed.
#include "protocol/InputBatch.h"
#include "protocol/ToCoordinator.h"
#include "protocol/ToWorker.h"

#include <cstdio>

using namespace tes::sbx;

namespace
{
// Creates the target's directory on first use, so callers need no set-up. A file of the same name
// is replaced, which makes a second run refresh the seeds instead of adding to them; names must
// therefore differ within one directory.
void save (const juce::File& dir, const juce::String& name, const juce::MemoryBlock& m)
{
    dir.createDirectory();
    dir.getChildFile (name).replaceWithData (m.getData(), m.getSize());
}

// Builds a process-block message whose samples form one rising ramp across the channels, so that
// no two are equal and a swapped channel or offset would show. With 2 channels of 16 samples,
// channel 1 starts at 16 / 32 = 0.5. Note i sits at sample i, so midiEvents must not exceed
// samples if the notes are to lie inside the block; the calls below keep to that.
juce::MemoryBlock processBlock (int channels, int samples, int midiEvents)
{
    juce::AudioBuffer<float> audio (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            audio.setSample (c, i, (float) (c * samples + i) / (float) (channels * samples));
    juce::MidiBuffer midi;
    for (int i = 0; i < midiEvents; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), i);
    return encodeProcessBlock (7, audio, midi);
}

// Bytes count up from 0, so each position is recognisable: size 3 gives 0, 1, 2. The sizes used
// here stay at 32 or less, well before the count would wrap at 256.
juce::MemoryBlock stateBytes (int size)
{
    juce::MemoryBlock bytes ((size_t) size, true);
    for (int i = 0; i < size; ++i)
        bytes[i] = (char) i;
    return bytes;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: make_seed_corpus CORPUS_DIR\n");
        return 2;
    }

    // A relative argument is resolved against the current directory, because juce::File itself
    // expects an absolute path. An absolute argument is taken as it is.
    const juce::File root (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto dispatch = root.getChildFile ("fuzz_dispatch");

    const juce::String xml = "<?xml version=\"1.0\"?><PLUGIN name=\"Example\"/>";
    save (dispatch, "load", encodeLoadPlugin ("/usr/lib/vst3/Example.vst3", xml));
    save (dispatch, "load_sealed", encodeLoadPlugin ("/usr/lib/vst3/Example.vst3", xml, ShortSealOptions {}));
    save (dispatch, "ping", encodePing());
    save (dispatch, "prepare", encodePrepare (48000.0, 512, 2));
    save (dispatch, "block", processBlock (2, 16, 2));
    save (dispatch, "open_editor", encodeOpenEditor (true, false));
    // These messages are built from their type alone. The type's number goes into the file name,
    // which keeps the ten seeds from overwriting each other.
    for (auto t : { MsgType::CloseEditor, MsgType::SimulateCrash, MsgType::SimulateHang, MsgType::GetState,
                    MsgType::GetParameterList, MsgType::Goodbye, MsgType::ReopenEditor, MsgType::ResetPlugin,
                    MsgType::ResetToDefaults, MsgType::Pong })
        save (dispatch, "plain_" + juce::String (toByte (t)), encodeEmpty (t));
    save (dispatch, "set_parameter", encodeSetParameter (3, 0.5f));
    save (dispatch, "get_parameter", encodeGetParameter (3));
    // The same 32 bytes are saved with the flag off and on, so the two seeds differ only in what
    // the flag changes.
    save (dispatch, "set_state", encodeSetState (stateBytes (32), false));
    save (dispatch, "set_state_sealed", encodeSetState (stateBytes (32), true));
    save (dispatch, "scan", encodeScanPlugin ("/usr/lib/vst/Example.so"));
    save (dispatch, "shmem", encodeUseSharedMemory ("tes-shm"));
    // The messages named flag_ each take a single bool. One value is enough as a seed, since the
    // fuzzer can flip it.
    save (dispatch, "flag_17", encodeEditorOnTop (true));
    save (dispatch, "flag_18", encodeEditorPicture (true));
    save (dispatch, "flag_20", encodeShowKeysChip (true));
    save (dispatch, "flag_23", encodeEditorScaleMode (true));
    save (dispatch, "flag_26", encodeEditorFingerprint (true));
    save (dispatch, "flag_27", encodeBypassState (true));
    save (dispatch, "flag_29", encodeKeysShared (true));
    save (dispatch, "inject", encodeInjectInput (0, juce::MemoryBlock (4, true), true));
    save (dispatch, "move", encodeMoveEditor (10.0f, 20.0f));
    save (dispatch, "hand", encodeRemoteHand (true, "Ana", 3));
    save (dispatch, "size", encodeSetEditorSize (800, 600, 1));
    save (dispatch, "freeze", encodeFreezeEditor (true, "modal"));
    save (dispatch, "program", encodeSetProgram (2));
    save (dispatch, "preset_shown", encodePresetShown ("Pads / Warm", false, true, 1));
    save (dispatch, "actor_look", encodeActorLook ("ana", "blue", 4));
    // A body follows the type number, so this seed also covers a message of this type that carries
    // a payload.
    const std::uint8_t unknownPayload[] = { 1, 0, 0, 0 };
    save (dispatch, "unknown", encodeRaw (77, unknownPayload, sizeof unknownPayload));

    // The worker's messages, as the coordinator receives them.
    const auto replies = root.getChildFile ("fuzz_to_coordinator");
    // AudioBuffer does not initialise its samples, so without clear() the seed would hold whatever
    // was in memory and change from run to run.
    juce::AudioBuffer<float> two (2, 8);
    two.clear();
    juce::MidiBuffer midi;
    // Sample 3 lies inside the 8-sample block encoded below.
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 3);
    save (replies, "hello", encodeHello (4242, "p0123"));
    save (replies, "load_result", encodeLoadResult (true, "TesTestPlugin", {}));
    save (replies, "log", encodeLog ("connected to coordinator"));
    save (replies, "prepare_result", encodePrepareResult (true, 64, 2, 2));
    save (replies, "process_result", encodeProcessResult (two, 7, 12, midi));
    save (replies, "parameter_value", encodeParameterValue (1, 0.25f, 4));
    // State and StateChanged share one encoder and differ in the type passed to it, so both are
    // seeded, with different lengths.
    save (replies, "state", encodeStateMessage (MsgType::State, stateBytes (24)));
    save (replies, "state_changed", encodeStateMessage (MsgType::StateChanged, stateBytes (3)));
    // Two parallel lists: entry i of the first belongs to entry i of the second.
    save (replies, "parameter_list", encodeParameterList ({ "Gain", "Bypass" }, { "gain", "bypass" }));
    save (replies, "scan_result", encodeScanResult ({ xml }));
    save (replies, "set_state_result", encodeSetStateResult (true, 3));
    save (replies, "gesture", encodeParamGesture (2, true, -1.0f, 4));
    save (replies, "geometry", encodeEditorGeometry ({ 800, 600, 780, 560, 1600, 1200, true, false }));
    save (replies, "preset_picked", encodePresetPicked ({ true, 2, "Warm", "vst3:Example", true, "Cold", false, true, 1 }));
    save (replies, "shell", encodeScanningShellPlugin ("Sub plugin"));

    const auto blocks = root.getChildFile ("fuzz_process_block");
    // Shapes run from the smallest block, one sample and no MIDI, to one with many channels. Each
    // tuple is channels, samples, MIDI events.
    for (auto [c, s, m] : { std::tuple { 1, 1, 0 }, std::tuple { 2, 64, 3 }, std::tuple { 8, 8, 1 } })
    {
        auto b = processBlock (c, s, m);
        // The first byte, the message type, is cut off: this target's input starts at the body, so
        // a message of n bytes is saved as n - 1.
        save (blocks, "block_" + juce::String (c) + "x" + juce::String (s), juce::MemoryBlock (b.begin() + 1, b.getSize() - 1));
    }

    const auto states = root.getChildFile ("fuzz_set_state");
    save (states, "plain", encodeSetState (stateBytes (16), false));
    // Encoded with the flag on as well, so that the message agrees with the choice made by its
    // first byte.
    auto sealed = encodeSetState (stateBytes (16), true);
    sealed[0] = 1; // the odd first byte asks for a sealing coordinator
    save (states, "sealed", sealed);

    const auto batches = root.getChildFile ("fuzz_input_batch");
    // No events, one event and several, so the empty list has a seed of its own.
    for (int n : { 0, 1, 10 })
    {
        collab::InputBatch b;
        b.firstText = "ana";
        b.secondText = "move";
        b.number = n;
        // Every event differs. For i = 9 the first position is 2.25 and the last pair is 9, -9,
        // which brings in values above 1 and negative ones.
        for (int i = 0; i < n; ++i)
            b.events.push_back ({ { (std::uint8_t) i, 1, 2 }, { 0.25f * (float) i, 0.5f, 1.0f }, { i, -i } });
        save (batches, "events_" + juce::String (n), b.toBlob());
    }

    const auto overrides = root.getChildFile ("fuzz_overrides");
    save (overrides, "lines", juce::MemoryBlock ("/usr/lib/vst3/Foo.vst3\tnolock\nvst2:/opt/vst/Shell.so|12\tnolock\n/x\tother\n", 70));

    const auto flags = root.getChildFile ("fuzz_dev_flags");
    // The text has a zero byte in the middle. The length must come from sizeof, less one for the
    // terminator; strlen would stop after the first "themes" and lose the rest.
    const char flagSeed[] = "lab # comment\n\nthemes\0Themes ;; probes ,";
    save (flags, "file_and_env", juce::MemoryBlock (flagSeed, sizeof flagSeed - 1));

    const auto roll = root.getChildFile ("fuzz_roll_bytes");
    // Only the file name is tidied: " 7 " becomes v_7, "-5" v_m5 and "1.5" v_1_5. The saved bytes
    // keep their spaces and signs, since those are what the seeds are for.
    for (auto v : { " 7 ", "0", "5000", "abc", "-5", "1.5" })
        save (roll, juce::String ("v_") + juce::String (v).trim().replaceCharacter ('.', '_').replaceCharacter ('-', 'm'),
              juce::MemoryBlock (v, std::strlen (v)));

    return 0;
}
