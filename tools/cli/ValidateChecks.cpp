/*
 * Runs one named check of a plugin in a worker started for it and turns what happened into a pass,
 * fail or skip with a reason. runCheck opens a Bench, picks the check function by name, finishes
 * the session and gathers the time taken and the logs. The check functions prepare the plugin,
 * push signals through play block by block, and judge the audio, parameters or state that come
 * back. A session call that fails yields an empty result, which broke turns into a fail with the
 * session's own text.
 */
#include "cli/ValidateChecks.h"

#include "cli/AudioFiles.h"
#include "cli/WorkerLogs.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace tes::cli
{
namespace
{
// A session whose failures are a check's reason, never printed.
struct Bench
{
    explicit Bench (const CheckSubject& subject)
        : sub (subject), s (subject.target.worker, scratch.folder(), subject.target.timeoutMs())
    {
    }

    // Asks for a scan before the load, because checkLoad compares the scanned description with the
    // loaded plugin.
    bool open()
    {
        s.keepLogs (sub.keepLogs);
        return scratch.valid() && s.start() && s.load (sub.target.pathOrUri(), sub.target.type, true);
    }

    // A reference, so the subject must outlive the bench.
    const CheckSubject& sub;
    // Declared before s because the session is built from its folder. Members go in reverse order,
    // so the session also ends before the folder object does.
    ScratchFolder scratch;
    PluginSession s;
    // Runs on over all play calls of one session, so that no block number comes twice.
    std::uint32_t seq = 0;
};

struct Outcome
{
    Verdict verdict = Verdict::pass;
    juce::String reason;
};

Outcome pass (const juce::String& why) { return { Verdict::pass, why }; }
Outcome fail (const juce::String& why) { return { Verdict::fail, why }; }
Outcome skip (const juce::String& why) { return { Verdict::skip, why }; }
// The failure text is passed on unchanged: runCheck compares it with the session's to tell a
// broken session from a failed check.
Outcome broke (const Bench& b) { return fail (b.s.failure()); }

using Signal = std::function<float (int channel, juce::int64 sample)>;
using Midi = std::vector<std::pair<juce::int64, std::vector<std::uint8_t>>>;

float silence (int, juce::int64) { return 0.0f; }

// The value depends on seed, channel and sample number alone, so two play calls with one seed feed
// identical input. checkState needs this to compare two workers.
Signal noise (int seed)
{
    return [seed] (int c, juce::int64 i) {
        // A hash per sample: the same noise however the blocks are cut.
        auto x = (std::uint32_t) (i * 2654435761u) ^ (std::uint32_t) (c * 40503 + seed * 977);
        // Only the low 16 bits are used below, so the shifts fold the high bits down into them.
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        // Maps 0 to -0.5, 32768 to 0 and 65535 to just under 0.5, so the noise stays within half
        // of full scale.
        return ((float) (x & 0xffff) / 32768.0f - 1.0f) * 0.5f;
    };
}

// play counts from 0 on each call, so the click is the first sample on every input and an index in
// the output is the delay since it.
float impulse (int, juce::int64 i) { return i == 0 ? 1.0f : 0.0f; }

// Sends samples of the signal through the plugin (prepared for channels
// inputs) in blocks; the whole output, or nothing when the session failed.
std::optional<juce::AudioBuffer<float>> play (Bench& b, int channels, const Signal& signal, int samples, int block,
                                              const Midi& midi = {})
{
    // With no inputs the buffer still has one channel, filled with zeros, so that an instrument
    // gets blocks to run on.
    juce::AudioBuffer<float> in (std::max (1, channels), block);
    juce::AudioBuffer<float> out;
    std::size_t next = 0;
    for (int pos = 0; pos < samples; pos += block)
    {
        // The last block may be short: 44100 samples in blocks of 512 are 86 full ones and one of
        // 68.
        const int n = std::min (block, samples - pos);
        for (int c = 0; c < in.getNumChannels(); ++c)
            for (int i = 0; i < n; ++i)
                in.setSample (c, i, channels > 0 ? signal (c, pos + i) : 0.0f);
        std::vector<BlockMidi> events;
        // next only moves forward, so midi has to be in time order. Positions become offsets in
        // the block: an event at 22050 falls in the block starting at 22016, at offset 34.
        for (; next < midi.size() && midi[next].first < pos + n; ++next)
            events.push_back ({ (int) (midi[next].first - pos), midi[next].second });
        const auto r = b.s.process (b.seq++, in, n, events);
        if (! r)
            return std::nullopt;
        // Only the plugin's outputs: the answer is as wide as its inputs too,
        // and a sidechain comes back there untouched.
        if (out.getNumChannels() == 0)
            out.setSize (b.s.outputChannels() > 0 ? std::min (r->audio.getNumChannels(), b.s.outputChannels())
                                                  : r->audio.getNumChannels(),
                         samples);
        // The first answer fixed the width of out; the second bound keeps a narrower later answer
        // from being read past its channels.
        for (int c = 0; c < out.getNumChannels() && c < r->audio.getNumChannels(); ++c)
            out.copyFrom (c, pos, r->audio, c, 0, n);
    }
    return out;
}

// NaN, inf and denormals in a buffer, as a reason (empty when clean).
juce::String badSamples (const juce::AudioBuffer<float>& b, const juce::String& when)
{
    SampleFaults f;
    f.add (b, b.getNumChannels(), b.getNumSamples());
    juce::int64 denormals = 0;
    // Denormals are counted apart from SampleFaults. Zero is not one of them, so plain silence
    // passes.
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (std::fpclassify (b.getSample (c, i)) == FP_SUBNORMAL)
                ++denormals;
    if (f.nan == 0 && f.inf == 0 && denormals == 0)
        return {};
    return juce::String (f.nan) + " NaN, " + juce::String (f.inf) + " inf and " + juce::String (denormals)
           + " denormal sample(s) in the output " + when;
}

// One level over all channels together. The range is cut at the buffer's end and n counts what was
// really summed, so an empty range gives 0 and not a division by zero.
double rms (const juce::AudioBuffer<float>& b, int from, int count)
{
    double sum = 0.0;
    int n = 0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = from; i < from + count && i < b.getNumSamples(); ++i, ++n)
            sum += (double) b.getSample (c, i) * b.getSample (c, i);
    return n > 0 ? std::sqrt (sum / n) : 0.0;
}

// Stops at the first difference and sets where only when it returns false. Channel 0 is searched
// to its end before channel 1, so the place named need not be the earliest in time.
bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, double tolerance, juce::String& where)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
    {
        where = "the outputs differ in size";
        return false;
    }
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::abs ((double) a.getSample (c, i) - b.getSample (c, i)) > tolerance)
            {
                where = "channel " + juce::String (c) + " sample " + juce::String (i) + ": " + juce::String (a.getSample (c, i))
                        + " before, " + juce::String (b.getSample (c, i)) + " after";
                return false;
            }
    return true;
}

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

// Prepared at 44.1 kHz, 512; the plugin's input count.
std::optional<int> prepared (Bench& b, double rate = kRate, int block = kBlock)
{
    // Asks for two inputs at least: a plugin that declares 0 or 1 gets 2, one that declares 4 gets
    // 4. What it then really has can differ, so callers feed play with the count returned here.
    const auto p = b.s.prepare (rate, block, std::max (2, b.sub.declaredIns));
    if (! p)
        return std::nullopt;
    return p->totalInputChannels;
}

Outcome checkLoad (Bench& b)
{
    const auto line = b.s.loadedLine();
    juce::PluginDescription d;
    if (auto xml = juce::parseXML (b.s.chosenDescription()))
        d.loadFromXml (*xml);
    // The counts come from two sources: d from the scan's description, line from the load itself.
    if (line.found && (line.ins != d.numInputChannels || line.outs != d.numOutputChannels))
        return fail ("the scan says " + juce::String (d.numInputChannels) + " in, " + juce::String (d.numOutputChannels)
                     + " out; the loaded plugin has " + juce::String (line.ins) + " in, " + juce::String (line.outs) + " out");
    return pass ("'" + b.s.pluginName() + "', " + juce::String (d.numInputChannels) + " in, " + juce::String (d.numOutputChannels)
                 + " out; scan and load agree");
}

Outcome checkProcess (Bench& b)
{
    const auto ins = prepared (b);
    if (! ins)
        return broke (b);
    const int n = (int) kRate; // a second of each signal
    juce::AudioBuffer<float> quiet, loud;
    // All three run through one instance with no reset between them. Silence goes first, so that
    // the tail of the noise cannot leak into the quiet output used below.
    for (const auto& [name, signal] : { std::pair<const char*, Signal> { "for silence", silence }, { "for noise", noise (1) },
                                        { "for an impulse", impulse } })
    {
        const auto out = play (b, *ins, signal, n, kBlock);
        if (! out)
            return broke (b);
        if (const auto why = badSamples (*out, name); why.isNotEmpty())
            return fail (why);
        if (juce::String (name) == "for silence")
            quiet = *out;
        if (juce::String (name) == "for noise")
            loud = *out;
    }
    // Instruments and plugins without inputs are left out, as their sound need not follow an
    // input.
    if (*ins > 0 && ! b.sub.isInstrument)
    {
        juce::String where;
        // Tolerance 0 asks for identical output. The level test spares a plugin that is silent for
        // both signals, since equal silence does not show that it ignores its input.
        if (sameAudio (quiet, loud, 0.0, where) && rms (loud, 0, n) > 0.0)
            return fail ("the output for noise is the output for silence: it does not depend on the input");
    }
    return pass ("silence, noise and an impulse: no NaN, inf or denormals");
}

Outcome checkPrepare (Bench& b, int level)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };
    std::vector<int> blocks { 1, 32, 64, 512, 1024, 4096, 333 };
    // Five block sizes at four rates make 20 prepares; at level 3 seven sizes make 28. The 333
    // stands for a host whose blocks are no power of two.
    if (level < 3)
        blocks = { 1, 64, 512, 4096, 333 };
    int tried = 0;
    for (const auto rate : rates)
        for (const auto block : blocks)
        {
            // The same instance is prepared again each time, without a reload. The run below is 64
            // samples at block size 1, 1024 at size 64 and 8192 at size 4096, so each size gets at
            // least two full blocks.
            const auto ins = prepared (b, rate, block);
            if (! ins)
                return broke (b);
            // At least 1024 samples, so that even block size 1 sees a few.
            const auto out = play (b, *ins, noise (2), std::max (block * 2, block == 1 ? 64 : 1024), block);
            if (! out)
                return broke (b);
            if (const auto why = badSamples (*out, "at " + juce::String (rate) + " Hz, block " + juce::String (block));
                why.isNotEmpty())
                return fail (why);
            ++tried;
        }
    return pass (juce::String (tried) + " prepares (44.1 to 192 kHz, blocks 1 to 4096 and odd)");
}

// Parameters moved away from their defaults, so that a restore shows.
// Bypass switches and MIDI CC proxies belong to the host: the worker keeps
// them through a reset, and a plugin's state need not carry them.
bool hostSide (const juce::String& name)
{
    // "Filter Bypass" counts as host-side, as the word may stand anywhere. The second kind needs
    // both the prefix and the bar: "MIDI CC 0|74" matches, "MIDI CC Amount" does not.
    return name.containsIgnoreCase ("bypass") || (name.startsWithIgnoreCase ("MIDI CC ") && name.containsChar ('|'));
}

// The names of the first parameters (empty names when the list is shorter).
std::optional<std::vector<juce::String>> parameterNames (Bench& b, int count)
{
    const auto list = b.s.parameterList();
    if (! list)
        return std::nullopt;
    std::vector<juce::String> names (list->names.begin(), list->names.begin() + std::min<std::ptrdiff_t> (count, (std::ptrdiff_t) list->names.size()));
    // Pads with empty names up to count, so callers can index without a range check. An empty name
    // is not host-side, so such a parameter is treated as the plugin's own.
    names.resize ((std::size_t) count);
    return names;
}

// Random values for the plugin's own parameters (host-side ones stay).
std::optional<int> scramble (Bench& b, int limit)
{
    const auto count = b.s.parameterCount();
    if (! count)
        return std::nullopt;
    const auto names = parameterNames (b, std::min (*count, limit));
    if (! names)
        return std::nullopt;
    // A fixed seed, so that each run sets the same values and a failure can be repeated.
    juce::Random random (7);
    for (int i = 0; i < std::min (*count, limit); ++i)
    {
        // Drawn before the host-side test, so that skipping one parameter does not shift the
        // values of those after it.
        const auto value = random.nextFloat();
        if (! hostSide ((*names)[(std::size_t) i]) && ! b.s.setParameter (i, value))
            return std::nullopt;
    }
    // The plugin's full parameter count and not the number changed; callers apply their limit
    // again.
    return count;
}

// The first count parameter values, in order.
std::optional<std::vector<float>> readValues (Bench& b, int count)
{
    // One failed read drops the whole list, so a result always has exactly count values and its
    // positions are parameter indices.
    std::vector<float> values;
    for (int i = 0; i < count; ++i)
        if (const auto v = b.s.parameterValue (i))
            values.push_back (*v);
        else
            return std::nullopt;
    return values;
}

// Takes a state from scrambled parameters, restores it after a reset to defaults, and compares
// three things in turn: the state's bytes, the parameter values, and the sound in a second worker.
Outcome checkState (Bench& b)
{
    const auto count = scramble (b, 64);
    const auto saved = count ? b.s.state() : std::nullopt;
    // The values as the plugin holds them once given the state (a stepped
    // or program parameter snaps to its grid), to compare the restore with.
    if (! saved || ! b.s.setState (*saved))
        return broke (b);
    const auto read = readValues (b, std::min (*count, 64));
    if (! read)
        return broke (b);
    const auto& values = *read;
    const auto names = parameterNames (b, (int) values.size());
    if (! names)
        return broke (b);
    auto ins = prepared (b);
    if (! ins)
        return broke (b);
    // Has to be rendered before the reset below, while the scrambled values are still in force.
    const auto before = play (b, *ins, noise (3), 8192, kBlock);
    // The reset moves the parameters away from the saved state. Without it a SetState that does
    // nothing would pass.
    if (! before || ! b.s.resetToDefaults() || ! b.s.setState (*saved))
        return broke (b);
    const auto again = b.s.state();
    if (! again)
        return broke (b);
    if (*again != *saved)
        return fail ("GetState after SetState gives other bytes (" + juce::String ((juce::int64) again->getSize()) + " instead of "
                     + juce::String ((juce::int64) saved->getSize()) + "): the state does not restore");
    for (int i = 0; i < (int) values.size(); ++i)
    {
        // The reset may leave these alone and the state may lack them, so a difference would say
        // nothing about the plugin.
        if (hostSide ((*names)[(std::size_t) i]))
            continue;
        const auto v = b.s.parameterValue (i);
        if (! v)
            return broke (b);
        // The bytes have already matched here, so a difference means a value that the state leaves
        // out. The small tolerance allows for rounding.
        if (std::abs (*v - values[(std::size_t) i]) > 1e-4f)
            return fail ("the state comes back byte-exact, but parameter " + juce::String (i) + " is " + juce::String (*v)
                         + " after the restore and was " + juce::String (values[(std::size_t) i])
                         + " when the state was taken: the state does not carry it");
    }
    // The sound is compared in a fresh worker: a new instance given the
    // state, prepared and fed the same noise. In this one the noise has
    // filled reverb tails, delay lines and envelopes, which are no part of
    // a state and which a Prepare need not clear.
    Bench fresh (b.sub);
    // The first worker is still running here. Failures from now on are those of the second, so
    // they are reported from fresh.
    if (! fresh.open() || ! fresh.s.setState (*saved))
        return broke (fresh);
    const auto freshIns = prepared (fresh);
    if (! freshIns)
        return broke (fresh);
    // Seed, length and block size must equal those of the first run, or the comparison means
    // nothing.
    const auto after = play (fresh, *freshIns, noise (3), 8192, kBlock);
    if (! after)
        return broke (fresh);
    fresh.s.finish();
    juce::String where;
    // 1e-5 is -100 dB of full scale: room for rounding between two instances, but not for a lost
    // setting.
    if (! sameAudio (*before, *after, 1e-5, where))
        return fail ("a new instance given the state sounds different from the one it was taken from: " + where);
    return pass (juce::String ((juce::int64) saved->getSize()) + " bytes restored byte-exact; a new instance given them sounds the same");
}

Outcome checkParameters (Bench& b, int level)
{
    const auto ins = prepared (b);
    if (! ins)
        return broke (b);
    const auto count = b.s.parameterCount();
    if (! count)
        return broke (b);
    if (*count == 0)
        return skip ("no parameters");
    // Each parameter costs a set and a read in each of three passes, so long lists are cut to the
    // first 128, or 4096 from level 3.
    const int limit = std::min (*count, level >= 3 ? 4096 : 128);
    juce::Random random (11);
    // The -1 is no value to set but marks the random pass; the seed is fixed, so that pass repeats
    // from run to run.
    for (const float target : { 0.0f, 1.0f, -1.0f })
    {
        for (int i = 0; i < limit; ++i)
        {
            const float v = target >= 0.0f ? target : random.nextFloat();
            if (! b.s.setParameter (i, v))
                return broke (b);
            const auto read = b.s.parameterValue (i);
            if (! read)
                return broke (b);
            // The isfinite test is needed by itself: NaN is neither below 0 nor above 1 and would
            // slip through the range tests.
            if (! std::isfinite (*read) || *read < 0.0f || *read > 1.0f)
                return fail ("parameter " + juce::String (i) + " set to " + juce::String (v) + " reads back " + juce::String (*read));
            // Stepped parameters snap; 0 and 1 are on every step grid.
            if (target >= 0.0f && std::abs (*read - v) > 1e-3f)
                return fail ("parameter " + juce::String (i) + " set to " + juce::String (v) + " reads back " + juce::String (*read));
        }
        // Played only after the whole pass has been set, so the plugin runs with all those
        // extremes at once.
        const auto out = play (b, *ins, noise (4), 4096, kBlock);
        if (! out)
            return broke (b);
        if (const auto why = badSamples (*out, target == 0.0f ? "with every parameter at 0"
                                                              : target == 1.0f ? "with every parameter at 1" : "with random parameters");
            why.isNotEmpty())
            return fail (why);
    }
    return pass (juce::String (limit) + " of " + juce::String (*count) + " parameter(s) at 0, 1 and random values");
}

Outcome checkPrograms (Bench& b)
{
    const auto ins = prepared (b);
    if (! ins)
        return broke (b);
    // The worker logs the name of every program it selects and nothing for
    // an index past the last.
    int found = 0;
    for (int p = 0; p < 128; ++p)
    {
        // Taken before the selection, so that only lines logged from then on are searched and an
        // earlier program's line cannot count again.
        const auto logIndex = b.s.logCount();
        if (! b.s.selectProgram (p))
            return broke (b);
        bool named = false;
        for (const auto& l : b.s.logsSince (logIndex))
            named = named || (l.startsWith ("program ") && l.contains (" loaded"));
        // The first index without a line ends the search: with three programs, 0 to 2 are named, 3
        // is not, and found stays 3.
        if (! named)
            break;
        ++found;
        const auto out = play (b, *ins, noise (5), 2048, kBlock);
        if (! out)
            return broke (b);
        if (const auto why = badSamples (*out, "after program " + juce::String (p)); why.isNotEmpty())
            return fail (why);
    }
    if (found == 0)
        return skip ("no programs");
    return pass (juce::String (found) + " program(s) selected while processing");
}

Outcome checkReset (Bench& b)
{
    const auto ins = prepared (b);
    if (! ins)
        return broke (b);
    const auto count = b.s.parameterCount();
    // The values right after loading serve as the defaults. This holds because each check has its
    // own worker and nothing has set a parameter yet.
    const auto read = count ? readValues (b, std::min (*count, 64)) : std::nullopt;
    if (! read)
        return broke (b);
    const auto& defaults = *read;
    // The plugin is moved off its defaults and given sound first, so that both resets have
    // something to undo.
    if (! scramble (b, 64) || ! play (b, *ins, noise (6), 2048, kBlock) || ! b.s.reset())
        return broke (b);
    // Only searched for bad samples and not compared with the earlier output.
    const auto afterReset = play (b, *ins, noise (6), 2048, kBlock);
    if (! afterReset)
        return broke (b);
    if (const auto why = badSamples (*afterReset, "after ResetPlugin"); why.isNotEmpty())
        return fail (why);
    if (! b.s.resetToDefaults())
        return broke (b);
    // VST2 has no defaults to ask for (JUCE's host reports 0 for every one),
    // so only VST3 plugins are held to theirs.
    const bool knowsDefaults = b.sub.format != "VST";
    const auto list = b.s.parameterList();
    if (! list)
        return broke (b);
    // For the format "VST" this loop does not run at all; plugins of any other format are
    // compared, LV2 ones too.
    for (int i = 0; knowsDefaults && i < (int) defaults.size(); ++i)
    {
        // The name list may be shorter than the values; a missing name is taken as the plugin's
        // own parameter.
        const auto name = i < (int) list->names.size() ? list->names[(std::size_t) i] : juce::String();
        if (hostSide (name))
            continue;
        const auto v = b.s.parameterValue (i);
        if (! v)
            return broke (b);
        if (std::abs (*v - defaults[(std::size_t) i]) > 1e-3f)
            return fail ("after ResetToDefaults parameter " + juce::String (i) + " is " + juce::String (*v) + ", its default "
                         + juce::String (defaults[(std::size_t) i]));
    }
    const auto out = play (b, *ins, noise (6), 2048, kBlock);
    if (! out)
        return broke (b);
    if (const auto why = badSamples (*out, "after ResetToDefaults"); why.isNotEmpty())
        return fail (why);
    return pass (knowsDefaults ? "ResetPlugin and ResetToDefaults while processing; defaults back"
                               : "ResetPlugin and ResetToDefaults while processing (VST2: defaults unknown, not compared)");
}

Outcome checkLatency (Bench& b)
{
    // Calls prepare directly and not through prepared, because the latency it reports is needed as
    // well as the input count.
    const auto p = b.s.prepare (kRate, kBlock, std::max (2, b.sub.declaredIns));
    if (! p)
        return broke (b);
    if (p->totalInputChannels == 0 || b.sub.isInstrument)
        return skip ("an instrument: no input to measure with");
    // A first block, for a plugin that announces its latency once it runs.
    if (! play (b, p->totalInputChannels, silence, kBlock, kBlock))
        return broke (b);
    b.s.drain (250);
    // Comes after the warm-up block and before the impulse, so that the measurement does not start
    // in the middle of that run.
    if (! b.s.reset())
        return broke (b);
    // A latency streamed since then wins over the one prepare gave, which stands only when none
    // came.
    const int reported = b.s.streamedLatency().value_or (p->latencySamples);
    const auto out = play (b, p->totalInputChannels, impulse, (int) kRate, kBlock);
    if (! out)
        return broke (b);
    float peak = 0.0f;
    for (int c = 0; c < out->getNumChannels(); ++c)
        for (int i = 0; i < out->getNumSamples(); ++i)
            peak = std::max (peak, std::abs (out->getSample (c, i)));
    // Below -60 dB of full scale the first sample of the response cannot be told from faint noise,
    // so nothing is claimed.
    if (peak < 1e-3f)
        return skip ("no impulse response to measure (reported " + juce::String (reported) + " samples)");
    // The response starts at its first sample within 40 dB of its peak.
    int at = out->getNumSamples();
    // The inner bound is at itself: a hit ends that channel's search, and later channels are
    // searched only up to it. The result is the earliest start on any channel.
    for (int c = 0; c < out->getNumChannels(); ++c)
        for (int i = 0; i < at; ++i)
            if (std::abs (out->getSample (c, i)) >= peak * 0.01f)
                at = i;
    // Sound before the announced latency is a latency that lies; sound after
    // it may be a wet effect's first echo, so it is only told.
    if (at + 1 < reported)
        return fail ("reported " + juce::String (reported) + " samples, but the impulse's response starts at " + juce::String (at));
    // One sample of slack either way: with 64 reported, a start at 63, 64 or 65 counts as
    // measured, 62 has failed above and 66 is only mentioned.
    if (at > reported + 1)
        return pass ("reported " + juce::String (reported) + " samples; the response starts at " + juce::String (at)
                     + " (a wet effect, or latency not reported)");
    return pass ("reported " + juce::String (reported) + " samples, measured " + juce::String (at));
}

Outcome checkMidi (Bench& b)
{
    if (! b.sub.isInstrument)
        return skip ("not an instrument");
    const auto ins = prepared (b);
    if (! ins)
        return broke (b);
    const int half = (int) kRate / 2;
    // Two notes go on at 0 and off half a second later. They are listed in time order, as play
    // requires.
    const Midi notes { { 0, { 0x90, 60, 100 } }, { 0, { 0x90, 64, 100 } }, { half, { 0x80, 60, 0 } }, { half, { 0x80, 64, 0 } } };
    const int tail = (int) kRate * 5;
    const auto out = play (b, *ins, silence, half + tail, kBlock, notes);
    if (! out)
        return broke (b);
    if (const auto why = badSamples (*out, "while playing notes"); why.isNotEmpty())
        return fail (why);
    const double floor = std::pow (10.0, -90.0 / 20.0);
    // Covers only the time the notes are held, so sound that starts after the release does not
    // help.
    if (rms (*out, 0, half) <= floor)
        return fail ("silent while two notes are held");
    // Silent (below -90 dBFS) over 100 ms somewhere in the 5 s after the release.
    const int window = (int) (kRate / 10);
    // Windows of 4410 samples move on by 2205, so neighbours overlap by half. The first silent one
    // decides, and the time told is its start: a window from sample 24255 gives 0.05 s after the
    // release at 22050.
    for (int from = half; from + window <= half + tail; from += window / 2)
        if (rms (*out, from, window) <= floor)
            return pass ("sound while held; silent " + formatDuration ((double) (from - half) / kRate) + " after the release");
    return fail ("still sounding 5 s after the notes were released");
}
// Without a display the worker never opens an editor (several plugins crash
// or end the process trying), so there is nothing to check.
juce::String displayName()
{
    // Unset and empty look the same to callers, and runCheck skips the editor check for both.
    const char* d = std::getenv ("DISPLAY");
    return d != nullptr ? juce::String (d) : juce::String();
}

Outcome checkEditor (Bench& b)
{
    // Settled from the load's own line where possible, without opening a window.
    if (const auto line = b.s.loadedLine(); line.found && ! line.hasEditor)
        return skip ("the plugin has no editor");
    const auto logIndex = b.s.logCount();
    const auto opened = b.s.showEditor (true);
    if (! opened)
        return broke (b);
    if (! opened->open)
    {
        // Looked at before the fail below, since a display that cannot be opened is the machine's
        // trouble and not the plugin's.
        for (const auto& l : b.s.logsSince (logIndex))
            if (l.contains ("no X display"))
                return skip ("no X display: DISPLAY=" + displayName() + " cannot be opened");
        if (! opened->hasEditor)
            return skip ("the plugin has no editor");
        return fail ("OpenEditor answered with the editor closed; see the worker's log");
    }
    if (! opened->hasEditor)
    {
        // The worker showed its stand-in window: closed again, unchecked.
        if (! b.s.showEditor (false))
            return broke (b);
        return skip ("the plugin has no editor");
    }
    // A while open, so that an editor that crashes or hangs once it paints
    // or runs its timers does so inside the check.
    b.s.drain (500);
    const auto closed = b.s.showEditor (false);
    if (! closed)
        return broke (b);
    if (closed->open)
        return fail ("CloseEditor answered with the editor still open");
    // A close that was answered may still have left the worker broken; one more round trip shows
    // that it responds.
    if (! b.s.ping())
        return broke (b);
    return pass ("opened and closed on DISPLAY=" + displayName() + "; the worker answers a Ping");
}
} // namespace

const char* verdictName (Verdict v)
{
    switch (v)
    {
        case Verdict::pass: return "pass";
        case Verdict::fail: return "fail";
        case Verdict::skip: return "skip";
    }
    // Reached only by a value outside the enum.
    return "?";
}

// Built on the first call and kept until the program ends, so references to its entries stay
// valid.
const std::vector<CheckDef>& allChecks()
{
    static const std::vector<CheckDef> checks {
        { "load", 1, "scan and load agree on the description" },
        { "process", 1, "silence, noise and an impulse: no NaN, inf or denormals; effects depend on their input" },
        { "prepare", 2, "sample rates 44.1 to 192 kHz, block sizes 1 to 4096 and odd" },
        { "state", 2, "GetState, SetState, GetState byte-exact; the same output after the restore" },
        { "parameters", 2, "every parameter at 0, 1 and random values while processing; read back" },
        { "programs", 2, "each program selected while processing" },
        { "reset", 2, "ResetPlugin and ResetToDefaults" },
        { "latency", 2, "the reported latency against an impulse's" },
        { "midi", 2, "instruments: sound while notes are held, silence after release" },
        { "editor", 2, "the editor opened and closed" },
    };
    return checks;
}

// Does not print: the verdict, reason, time and logs go back to the caller. The time includes
// starting the worker and loading the plugin.
CheckResult runCheck (const CheckDef& check, const CheckSubject& subject, int level)
{
    CheckResult r;
    r.name = check.name;
    const auto t0 = std::chrono::steady_clock::now();
    Outcome o;
    // Decided before a Bench exists, so no worker is started just to skip.
    if (juce::String (check.name) == "editor" && displayName().isEmpty())
        o = skip ("no X display: DISPLAY is not set");
    else
    {
        // Each name in allChecks needs a branch below. Without one, o keeps its default: a pass
        // with an empty reason.
        Bench b (subject);
        if (! b.open())
            o = broke (b);
        else if (juce::String (check.name) == "load") o = checkLoad (b);
        else if (juce::String (check.name) == "process") o = checkProcess (b);
        else if (juce::String (check.name) == "prepare") o = checkPrepare (b, level);
        else if (juce::String (check.name) == "state") o = checkState (b);
        else if (juce::String (check.name) == "parameters") o = checkParameters (b, level);
        else if (juce::String (check.name) == "programs") o = checkPrograms (b);
        else if (juce::String (check.name) == "reset") o = checkReset (b);
        else if (juce::String (check.name) == "latency") o = checkLatency (b);
        else if (juce::String (check.name) == "midi") o = checkMidi (b);
        else if (juce::String (check.name) == "editor") o = checkEditor (b);
        // Only a reason that is the session's own failure text is searched for a crash report; a
        // check's own words are not.
        if (o.verdict == Verdict::fail && b.s.failure().isNotEmpty() && o.reason == b.s.failure())
        {
            const auto at = o.reason.indexOf ("crash report: ");
            // The marker is 14 characters long. What follows is taken up to the first space or
            // semicolon: "crash report: a.txt; more" gives "a.txt".
            if (at >= 0)
                r.crashReport = o.reason.substring (at + 14).upToFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (";", false, false);
        }
        b.s.finish();
        // A failed check's worker may well have ended cleanly: its logs
        // show what it did, so they stay.
        if (o.verdict == Verdict::fail)
        {
            b.s.keepLogs (true);
            // Listed while b still exists, as the session goes at the end of this block.
            r.logs = listFiles (b.s.logFiles());
        }
    }
    r.verdict = o.verdict;
    r.reason = o.reason;
    r.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    return r;
}
} // namespace tes::cli
