// own-juce-consumer PLUGIN: one block of the test plugin (gain 0.5 by
// default), run from a thread of this program's own JUCE.
#include <juce_core/juce_core.h>
#include <tessivar/host.h>

#include <cstdio>

// Loads the plugin given as the single argument through the host library, sends one block from a
// JUCE thread and checks each output sample. A failed setup step prints its message and returns 1
// through the comma operator; a wrong argument count returns 2.
int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;
    // Our JUCE's own strings and files: 32-bit characters inside.
    const juce::File pluginFile { juce::String (argv[1]) };
    std::printf ("own %s, %d-bit strings\n", juce::SystemStats::getJUCEVersion().toRawUTF8(),
                 (int) (sizeof (juce::String::CharPointerType::CharType) * 8));

    tessivar::RemotePlugin plugin;
    if (auto s = plugin.launch(); ! s)
        return std::printf ("launch: %s\n", s.error().message.c_str()), 1;
    auto loaded = plugin.load (pluginFile.getFullPathName().toStdString());
    if (! loaded)
        return std::printf ("load: %s\n", loaded.error().message.c_str()), 1;
    if (auto p = plugin.prepare (48000.0, 64, 2); ! p)
        return std::printf ("prepare: %s\n", p.error().message.c_str()), 1;

    // Four runs of 64 floats share one zeroed block: inputs start at 0 and 64, outputs at 128 and
    // 192, so an output lies 128 places after its input.
    juce::HeapBlock<float> samples (4 * 64, true);
    const float* in[2] = { samples.get(), samples.get() + 64 };
    float* out[2] = { samples.get() + 128, samples.get() + 192 };
    // Both channels get a ramp from -0.5 to 63/64 - 0.5. These values are exact in binary, so
    // halving them is too and != can be used below.
    for (int i = 0; i < 128; ++i)
        samples[i] = (float) (i % 64) / 64.0f - 0.5f;

    tessivar::ProcessStatus status = tessivar::ProcessStatus::workerGone;
    juce::WaitableEvent done;
    juce::Thread::launch ([&] {
        status = plugin.process (in, out, 2, 64, std::chrono::seconds (5));
        done.signal();
    });
    // The wait outlasts the five seconds given to process, and status is read after the signal
    // that follows its write.
    if (! done.wait (20000))
        return std::printf ("the block never came back\n"), 1;

    int wrong = 0;
    for (int i = 0; i < 128; ++i)
        wrong += samples[128 + i] != samples[i] * 0.5f;
    std::printf ("%s: %s, %d of 128 samples wrong\n", loaded->name.c_str(), tessivar::toString (status), wrong);
    const auto ended = plugin.shutdown();
    std::printf ("worker ended with %s %d\n", ended.exit.signalled ? "signal" : "status", ended.exit.value);
    return status == tessivar::ProcessStatus::processed && wrong == 0 && ! ended.exit.signalled && ended.exit.value == 0 ? 0 : 1;
}
