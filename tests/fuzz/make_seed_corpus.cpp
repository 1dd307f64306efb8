// Writes valid messages of every type into corpus/<target>/ so each fuzz run
// starts from real protocol traffic. Run by scripts/fuzz.sh --seed.
#include "protocol/Encoders.h"
#include "protocol/MsgType.h"
#include "protocol/Seal.h"

#include <cstdio>
#include <functional>

using tes::sbx::MsgType;

namespace
{
juce::MemoryBlock message (int type, const std::function<void (juce::MemoryOutputStream&)>& body = {})
{
    juce::MemoryOutputStream out;
    out.writeByte ((char) type);
    if (body)
        body (out);
    return out.getMemoryBlock();
}

juce::MemoryBlock withLongSeal (juce::MemoryBlock m)
{
    juce::MemoryOutputStream out;
    out.write (m.getData(), m.getSize());
    tes::sbx::appendLongSeal (out);
    return out.getMemoryBlock();
}

void save (const juce::File& dir, const juce::String& name, const juce::MemoryBlock& m)
{
    dir.createDirectory();
    dir.getChildFile (name).replaceWithData (m.getData(), m.getSize());
}

juce::MemoryBlock processBlock (int channels, int samples, int midiEvents)
{
    return message (4, [=] (juce::MemoryOutputStream& o)
    {
        o.writeInt (7);
        o.writeInt (channels);
        o.writeInt (samples);
        for (int i = 0; i < channels * samples; ++i)
            o.writeFloat ((float) i / (float) (channels * samples));
        o.writeInt (midiEvents);
        for (int i = 0; i < midiEvents; ++i)
        {
            o.writeInt (i);
            o.writeInt (3);
            o.writeByte ((char) 0x90);
            o.writeByte (60);
            o.writeByte (100);
        }
    });
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: make_seed_corpus CORPUS_DIR\n");
        return 2;
    }

    const juce::File root (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto dispatch = root.getChildFile ("fuzz_dispatch");

    auto loadPlugin = [] (bool seal)
    {
        juce::MemoryOutputStream o;
        o.writeByte (1);
        o.writeString ("/usr/lib/vst3/Example.vst3");
        o.writeString ("<?xml version=\"1.0\"?><PLUGIN name=\"Example\"/>");
        if (seal)
            tes::sbx::appendShortSeal (o);
        return o.getMemoryBlock();
    };
    auto state = [] (int size)
    {
        juce::MemoryBlock bytes ((size_t) size, true);
        for (int i = 0; i < size; ++i)
            bytes[i] = (char) i;
        return message (12, [&] (juce::MemoryOutputStream& o) { o.writeInt (size); o.write (bytes.getData(), bytes.getSize()); });
    };

    save (dispatch, "load", loadPlugin (false));
    save (dispatch, "load_sealed", loadPlugin (true));
    save (dispatch, "ping", message (2));
    save (dispatch, "prepare", message (3, [] (auto& o) { o.writeDouble (48000.0); o.writeInt (512); o.writeInt (2); }));
    save (dispatch, "block", processBlock (2, 16, 2));
    save (dispatch, "open_editor", message (5, [] (auto& o) { o.writeByte (1); o.writeByte (0); }));
    for (int t : { 6, 7, 8, 11, 13, 16, 28, 30, 31, 129 })
        save (dispatch, "plain_" + juce::String (t), message (t));
    save (dispatch, "set_parameter", message (9, [] (auto& o) { o.writeInt (3); o.writeFloat (0.5f); }));
    save (dispatch, "get_parameter", message (10, [] (auto& o) { o.writeInt (3); }));
    save (dispatch, "set_state", state (32));
    save (dispatch, "set_state_sealed", withLongSeal (state (32)));
    save (dispatch, "scan", message (14, [] (auto& o) { o.writeString ("/usr/lib/vst/Example.so"); }));
    save (dispatch, "shmem", message (15, [] (auto& o) { o.writeString ("tes-shm"); }));
    for (int t : { 17, 18, 20, 23, 26, 27, 29 })
        save (dispatch, "flag_" + juce::String (t), message (t, [] (auto& o) { o.writeByte (1); }));
    save (dispatch, "inject", withLongSeal (message (19, [] (auto& o) { o.writeByte (0); o.writeInt (0); })));
    save (dispatch, "move", message (21, [] (auto& o) { o.writeFloat (10.0f); o.writeFloat (20.0f); }));
    save (dispatch, "hand", message (22, [] (auto& o) { o.writeByte (1); o.writeString ("Ana"); o.writeInt (3); }));
    save (dispatch, "size", message (24, [] (auto& o) { o.writeInt (800); o.writeInt (600); o.writeByte (1); }));
    save (dispatch, "freeze", message (25, [] (auto& o) { o.writeByte (1); o.writeString ("modal"); }));
    save (dispatch, "program", message (32, [] (auto& o) { o.writeInt (2); }));
    save (dispatch, "preset_shown", message (33, [] (auto& o) { o.writeString ("Pads / Warm"); o.writeByte (0); o.writeByte (1); o.writeInt (1); }));
    save (dispatch, "actor_look", message (154, [] (auto& o) { o.writeString ("ana"); o.writeString ("blue"); o.writeInt (4); }));
    save (dispatch, "unknown", message (77, [] (auto& o) { o.writeInt (1); }));

    const auto blocks = root.getChildFile ("fuzz_process_block");
    for (auto [c, s, m] : { std::tuple { 1, 1, 0 }, std::tuple { 2, 64, 3 }, std::tuple { 8, 8, 1 } })
    {
        auto b = processBlock (c, s, m);
        save (blocks, "block_" + juce::String (c) + "x" + juce::String (s), juce::MemoryBlock (b.begin() + 1, b.getSize() - 1));
    }

    const auto states = root.getChildFile ("fuzz_set_state");
    save (states, "plain", state (16));
    auto sealed = withLongSeal (state (16));
    sealed[0] = 1; // the odd first byte asks for a sealing coordinator
    save (states, "sealed", sealed);

    const auto overrides = root.getChildFile ("fuzz_overrides");
    save (overrides, "lines", juce::MemoryBlock ("/usr/lib/vst3/Foo.vst3\tnolock\nvst2:/opt/vst/Shell.so|12\tnolock\n/x\tother\n", 70));

    const auto flags = root.getChildFile ("fuzz_dev_flags");
    const char flagSeed[] = "lab # comment\n\nthemes\0Themes ;; probes ,";
    save (flags, "file_and_env", juce::MemoryBlock (flagSeed, sizeof flagSeed - 1));

    const auto roll = root.getChildFile ("fuzz_roll_bytes");
    for (auto v : { " 7 ", "0", "5000", "abc", "-5", "1.5" })
        save (roll, juce::String ("v_") + juce::String (v).trim().replaceCharacter ('.', '_').replaceCharacter ('-', 'm'),
              juce::MemoryBlock (v, std::strlen (v)));

    return 0;
}
