#include "worker/PluginWorker.h"

#include "hosting/FloatMode.h"
#include "protocol/MidiAppend.h"
#include "protocol/ToCoordinator.h"
#include "streaming/ParamStream.h"
#include "worker/MillisecondClock.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace
{
const juce::MidiBuffer kNoMidi;

// What any audio interface offers; outside it a plugin sizes its buffers
// from nonsense (an infinite rate, gigabytes of delay line).
constexpr double kLowestRate = 1000.0, kHighestRate = 1.0e6;
constexpr int kLargestBlock = 65536;

void appendEvent (juce::MidiBuffer& to, const juce::MidiMessageMetadata& e, int position)
{
    tes::sbx::appendMidiInOrder (to, e.data, e.numBytes, position);
}
} // namespace

std::unique_lock<std::mutex> PluginWorker::pauseAudio()
{
    // Never block the render thread's block: wait at most 2 s for it.
    std::unique_lock<std::mutex> lock (audioLock, std::defer_lock);
    const auto firstTry = juce::Time::getMillisecondCounter();
    while (! lock.try_lock())
    {
        if (tes::ms::since (juce::Time::getMillisecondCounter(), firstTry) >= 2000)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return lock;
}

void PluginWorker::prepareStep (double sampleRate, int blockSize, int numChannels)
{
    if (plugin == nullptr)
    {
        wlog ("prepare: no plugin");
        send (tes::sbx::encodePrepareResult (false, 0, 0, 0));
        return;
    }

    wlog ("prepare sr=" + juce::String (sampleRate) + " block=" + juce::String (blockSize) + " ch=" + juce::String (numChannels));

    if (! std::isfinite (sampleRate) || sampleRate < kLowestRate || sampleRate > kHighestRate || blockSize < 1
        || blockSize > kLargestBlock)
    {
        wlog ("  -> prepare REFUSED: a sample rate outside 1 kHz to 1 MHz, or a block size outside 1 to "
              + juce::String (kLargestBlock) + " - the plugin is left as it was");
        send (tes::sbx::encodePrepareResult (false, 0, 0, 0));
        return;
    }

    auto lock = pauseAudio();
    if (! lock.owns_lock())
        wlog ("  -> the render thread kept its block for 2 s - preparing without pausing it");

    if (plugin->getTotalNumOutputChannels() == 0)
    {
        plugin->enableAllBuses();

        if (plugin->getTotalNumOutputChannels() == 0)
        {
            auto layout = plugin->getBusesLayout();
            if (layout.outputBuses.isEmpty())
                layout.outputBuses.add (juce::AudioChannelSet::stereo());
            else
                layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
            plugin->setBusesLayout (layout);
        }

        wlog ("  -> ZERO-OUT layout repaired: ins=" + juce::String (plugin->getTotalNumInputChannels())
              + " outs=" + juce::String (plugin->getTotalNumOutputChannels()));
    }

    // What the parameters hold before: a prepare that rebuilds the instance
    // reports them all again, and only real changes go home.
    std::vector<float> valuesBefore;
    const auto preparedSince = ParamStream::stamp();
    if (paramStream != nullptr)
        for (auto* p : plugin->getParameters())
            valuesBefore.push_back (p->getValue());

    try
    {
        // prepareToPlay first: JUCE's VST3 host skips the plugin's setup when
        // the instance already reports this rate and block size, and the
        // plugin would then process larger blocks into buffers sized for the
        // old one.
        // A plugin prepared before is released first: JUCE's VST2 host only
        // passes the new rate and block size to an effect that is still on,
        // and the plugin would never prepare for them.
        if (pluginPrepared && lock.owns_lock())
            plugin->releaseResources();
        plugin->prepareToPlay (sampleRate, blockSize);
        plugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
    }
    catch (const std::exception& e)
    {
        wlog ("plugin THREW in prepareToPlay: " + juce::String (e.what()) + " - reporting prepare FAILED");
        pluginPrepared = false;
        if (lock.owns_lock())
            lock.unlock();
        send (tes::sbx::encodePrepareResult (false, 0, 0, 0));
        return;
    }
    catch (...)
    {
        wlog ("plugin THREW (non-std) in prepareToPlay - reporting prepare FAILED");
        pluginPrepared = false;
        if (lock.owns_lock())
            lock.unlock();
        send (tes::sbx::encodePrepareResult (false, 0, 0, 0));
        return;
    }

    if (paramStream != nullptr)
        paramStream->forgetUnchanged (preparedSince, valuesBefore);

    blockCounter = 0;
    preparedBlockSize = blockSize;
    pluginProducesMidi = plugin->producesMidi();
    pluginPrepared = true;
    if (lock.owns_lock())
        lock.unlock();
    const auto dry = dryBlocks.exchange (0);

    const auto latency = plugin->getLatencySamples();
    const auto ins = plugin->getTotalNumInputChannels();
    const auto outs = plugin->getTotalNumOutputChannels();

    auto line = "  -> prepared, latency=" + juce::String (latency) + " (plugin layout kept: ins=" + juce::String (ins)
                + " outs=" + juce::String (outs) + ")";
    if (dry > 0)
        line << ", " << dry << " block(s) passed dry meanwhile";
    wlog (line);

    send (tes::sbx::encodePrepareResult (true, latency, ins, outs));
}

void PluginWorker::processWorker (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, std::uint32_t seq)
{
    if (livePlugin.load() == nullptr)
    {
        if (! warnedNoPlugin)
        {
            warnedNoPlugin = true;
            wlog ("ProcessBlock arrived with NO plugin loaded - passing audio through untouched (load still pending, or load failed)");
        }
        sendProcessResult (audio.getArrayOfReadPointers(), audio.getNumChannels(), audio.getNumSamples(), seq, 0, kNoMidi);
        return;
    }

    if (hangArmed)
    {
        wlog ("DEBUG: hanging now (infinite loop inside the block path)");
        // Stops answering for good, as a hung plugin would.
        for (;;)
            std::this_thread::sleep_for (std::chrono::seconds (1));
    }

    std::unique_lock<std::mutex> lock (audioLock, std::try_to_lock);

    if (! lock.owns_lock())
    {
        for (const auto meta : midi)
            if (pendingMidi.getNumEvents() < 256)
                pendingMidi.addEvent (meta.data, meta.numBytes, 0);
        midi.clear();
        wideChannels = 0;
        ++dryBlocks;
        sendProcessResult (audio.getArrayOfReadPointers(), audio.getNumChannels(), audio.getNumSamples(), seq, 0, kNoMidi);
        return;
    }

    // The instance may have gone while we waited for nothing: a failed
    // replacement empties the slot under this same lock.
    if (plugin == nullptr)
    {
        lock.unlock();
        sendProcessResult (audio.getArrayOfReadPointers(), audio.getNumChannels(), audio.getNumSamples(), seq, 0, kNoMidi);
        return;
    }

    if (! pluginPrepared)
    {
        lock.unlock();
        if (! warnedUnprepared)
        {
            warnedUnprepared = true;
            wlog ("ProcessBlock arrived before the plugin was prepared - passing audio through untouched (prepare still pending, or it failed)");
        }
        wideChannels = 0;
        sendProcessResult (audio.getArrayOfReadPointers(), audio.getNumChannels(), audio.getNumSamples(), seq, 0, kNoMidi);
        return;
    }

    if (! pendingMidi.isEmpty())
    {
        // Kept events first, all at 0, then the block's own, appended in
        // their order: inserting each would scan the buffer every time, and
        // a block may carry a hundred thousand events. Copied rather than
        // swapped, so that pendingMidi keeps the space it reserved.
        for (const auto e : midi)
            tes::sbx::appendMidiInOrder (pendingMidi, e.data, e.numBytes, e.samplePosition);
        midi.clear();
        for (const auto e : pendingMidi)
            tes::sbx::appendMidiInOrder (midi, e.data, e.numBytes, e.samplePosition);
        pendingMidi.clear();
    }

    const int n = audio.getNumChannels();
    const int numSamples = audio.getNumSamples();
    const int wide = juce::jmax (n, plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    wideChannels = wide > n ? wide : 0;

    const auto c = blockCounter.fetch_add (1);
    if (c % 500 == 0)
    {
        // Formatted on the stack: the block path allocates nothing.
        char line[160];
        const int length = wide > n ? std::snprintf (line, sizeof line, "processBlock heartbeat @ block %lld (%dx%d, wide=%d, midi=%d)",
                                                     (long long) (c + 1), n, numSamples, wide, midi.getNumEvents())
                                    : std::snprintf (line, sizeof line, "processBlock heartbeat @ block %lld (%dx%d, midi=%d)",
                                                     (long long) (c + 1), n, numSamples, midi.getNumEvents());
        wlogFromBlockPath (line, (std::size_t) juce::jlimit (0, (int) sizeof line - 1, length));
    }

    auto* target = &audio;
    if (wide > n)
    {
        if (wideBuffer.getNumChannels() < wide || wideBuffer.getNumSamples() != numSamples)
            wideBuffer.setSize (juce::jmax (wide, wideBuffer.getNumChannels()), numSamples, false, true, true);
        for (int ch = 0; ch < n; ++ch)
            wideBuffer.copyFrom (ch, 0, audio, ch, 0, numSamples);
        for (int ch = n; ch < wideBuffer.getNumChannels(); ++ch)
            wideBuffer.clear (ch, 0, numSamples);
        target = &wideBuffer;
    }

    int processMicros = 0;
    try
    {
        const auto t0 = std::chrono::steady_clock::now();
        if (const auto sliceSize = preparedBlockSize.load(); numSamples > sliceSize)
            processInSlices (*target, midi, sliceSize);
        else
            plugin->processBlock (*target, midi);
        const auto t1 = std::chrono::steady_clock::now();
        processMicros = (int) std::chrono::duration_cast<std::chrono::microseconds> (t1 - t0).count();
    }
    catch (const std::exception& e)
    {
        wlog ("plugin THREW in processBlock: " + juce::String (e.what()) + " - terminating for clean recovery");
        std::terminate();
    }
    catch (...)
    {
        wlog ("plugin THREW (non-std exception) in processBlock - terminating for clean recovery");
        std::terminate();
    }

    if (target == &wideBuffer)
        for (int ch = 0; ch < n; ++ch)
            audio.copyFrom (ch, 0, wideBuffer, ch, 0, numSamples);

    const bool midiOutOn = pluginProducesMidi.load();
    lock.unlock();

    const auto& midiOut = midiOutOn ? midi : kNoMidi;

    // The reply carries the plugin's full width.
    if (wide > n)
        sendProcessResult (wideBuffer.getArrayOfReadPointers(), wide, numSamples, seq, processMicros, midiOut);
    else
        sendProcessResult (audio.getArrayOfReadPointers(), n, numSamples, seq, processMicros, midiOut);
}

void PluginWorker::processInSlices (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, int sliceSize)
{
    // No plugin sees more samples than it prepared for: the block goes in
    // slices, each with the events of its own span (later events in the
    // last one), and the plugin's events come back at block positions.
    sliceMidiOut.clear();
    auto next = midi.cbegin();
    const int total = audio.getNumSamples();
    const int channels = audio.getNumChannels();

    for (int start = 0; start < total; start += sliceSize)
    {
        const int length = juce::jmin (sliceSize, total - start);
        const bool last = start + length >= total;

        // A plugin that switched them off in one slice must not run the
        // next without them (the dispatcher set them for the first).
        if (start > 0)
            tes::hosting::keepDenormalsFlushed();
        sliceMidi.clear();
        for (; next != midi.cend() && (last || (*next).samplePosition < start + length); ++next)
            appendEvent (sliceMidi, *next, juce::jmax (0, (*next).samplePosition - start));

        if (channels <= kChannelsInPlace)
        {
            juce::AudioBuffer<float> slice (audio.getArrayOfWritePointers(), channels, start, length);
            plugin->processBlock (slice, sliceMidi);
        }
        else
        {
            // Too wide to refer to without allocating: the slice goes
            // through a buffer kept from block to block.
            sliceAudio.setSize (channels, length, false, false, true);
            for (int c = 0; c < channels; ++c)
                sliceAudio.copyFrom (c, 0, audio, c, start, length);
            plugin->processBlock (sliceAudio, sliceMidi);
            for (int c = 0; c < channels; ++c)
                audio.copyFrom (c, start, sliceAudio, c, 0, length);
        }

        for (const auto e : sliceMidi)
            appendEvent (sliceMidiOut, e, start + juce::jlimit (0, length - 1, e.samplePosition));
    }

    midi.swapWith (sliceMidiOut);
}

void PluginWorker::useSharedMemoryStep (const juce::String&)
{
    wlog ("shmem not supported on this platform - staying on the pipe");
    send (tes::sbx::encodeSharedMemoryResult (false));
}
