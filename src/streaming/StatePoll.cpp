/*
 * Polls the plugin's state on a timer and sends home a short fingerprint or, once a change has
 * settled, the whole state. Each tick reads and hashes the full bytes; that hash decides whether
 * the fingerprint must be recomputed and whether the state has changed or held still. Two
 * comparisons run side by side: the fingerprint against the last one sent, and the full hash
 * against the last one streamed. Reads taken outside the timer, at construction, after a restore
 * and on closing, share the same hashes. The measured cost of a tick then sets the timer's next
 * period.
 */
#include "streaming/StatePoll.h"

#include "editor/ReplayTrace.h"
#include "hosting/PluginStateRead.h"
#include "hosting/StateGate.h"
#include "protocol/ToCoordinator.h"
#include "worker/PluginWorker.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

using tes::sbx::MsgType;

namespace
{
// JUCE's own Base64 ("<size>.<chars>" over its alphabet, six bits a
// character, lowest bits first), exactly as MemoryBlock::toBase64Encoding
// writes it: the state hash of the bytes it holds, or nothing when the text is
// anything else. JUCE's decoder trusts the size and skips stray characters, so
// a state that only looks like JUCE's VST3 XML must not reach it; and a
// character-by-character check of a megabyte of text costs more than a tick.
std::optional<std::uint64_t> hashOfJuceBase64 (const juce::String& text)
{
    // Built once, on first use. Bytes outside the alphabet stay at -1, which is how the loop below
    // rejects them; '.' is a real digit worth 0.
    static const auto values = []
    {
        std::array<std::int8_t, 256> v {};
        v.fill (-1);
        const char* alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
        for (int i = 0; alphabet[i] != 0; ++i)
            v[(std::uint8_t) alphabet[i]] = (std::int8_t) i;
        return v;
    }();

    const auto* p = reinterpret_cast<const std::uint8_t*> (text.toRawUTF8());
    const auto* end = p + text.getNumBytesAsUTF8();

    std::uint64_t size = 0;
    int digits = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
    {
        // Twelve digits at most keep the size below 10^12, so neither the multiplication here nor
        // the shift by three below can overflow.
        if (++digits > 12)
            return std::nullopt;
        size = size * 10 + (std::uint64_t) (*p - '0');
    }
    if (digits == 0 || p == end || *p != '.')
        return std::nullopt;
    ++p;
    // The character count must be the byte count's bits divided by six, rounded up: 4 bytes are 32
    // bits, so (32 + 5) / 6 = 6 characters.
    if ((std::uint64_t) (end - p) != ((size << 3) + 5) / 6)
        return std::nullopt;

    // Hashes each byte as soon as eight bits are held, so nothing is decoded into memory. For
    // "1.BA", B is 2 and A is 1: 2 | 1 << 6 gives the byte 0x42, and the four bits left over are
    // dropped.
    auto h = StatePoll::hashStart;
    std::uint32_t bits = 0;
    int held = 0;
    std::uint64_t produced = 0;
    for (; p < end; ++p)
    {
        const auto v = values[*p];
        if (v < 0)
            return std::nullopt;
        bits |= (std::uint32_t) v << held;
        held += 6;
        if (held >= 8)
        {
            if (produced++ < size)
            {
                h ^= (bits & 0xff);
                h *= 0x100000001b3ull;
            }
            bits >>= 8;
            held -= 8;
        }
    }
    return h;
}
} // namespace

StatePoll::StatePoll (PluginWorker& owner) : worker (owner)
{
    juce::MemoryBlock state;
    const auto baseline = hashOf (state);
    lastHash = streamedHash = baseline;
    // Needed because noteTickCost starts the timer only when the period moves away from its
    // default.
    changedAtMs = juce::Time::getMillisecondCounter();
    // The baseline's read tells at once whether this state is one to poll
    // less often.
    tickCostMs = lastReadMs;
    noteTickCost (lastReadMs);
    if (! isTimerRunning())
        startTimer (currentPeriodMs);
}

StatePoll::~StatePoll()
{
    stopTimer();
}

std::uint64_t StatePoll::stateHash (const void* data, std::size_t size) noexcept
{
    auto h = hashStart;
    const auto* p = static_cast<const std::uint8_t*> (data);
    for (std::size_t i = 0; i < size; ++i)
    {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

std::uint64_t StatePoll::componentHash (const juce::MemoryBlock& state)
{
    // getXmlFromBinary takes an int size, so a larger state is hashed whole instead of having its
    // length cut by the cast.
    if (state.getSize() > (std::size_t) std::numeric_limits<int>::max())
        return stateHash (state.getData(), state.getSize());

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
    {
        for (auto* child : xml->getChildIterator())
        {
            if (! child->getTagName().equalsIgnoreCase ("IComponent"))
                continue;
            if (const auto h = hashOfJuceBase64 (child->getAllSubText().trim()))
                return *h;
            // Only the first IComponent counts; if its text is not strict Base64, the whole state
            // is hashed.
            break;
        }
    }
    return stateHash (state.getData(), state.getSize());
}

void StatePoll::readState (juce::MemoryBlock& out)
{
    tes::hosting::readPluginState (*worker.plugin, out);
}

std::uint64_t StatePoll::hashOf (juce::MemoryBlock& out)
{
    // Emptied first, so without a plugin the caller gets an empty block along with the 0.
    out.reset();
    if (worker.plugin == nullptr)
        return 0;

    const auto t0 = std::chrono::steady_clock::now();
    readState (out);
    const auto t1 = std::chrono::steady_clock::now();
    lastReadMs = std::chrono::duration<double, std::milli> (t1 - t0).count();

    tes::stateGate::noteProduced (out.getData(), out.getSize());

    if (! timingLogged)
    {
        timingLogged = true;
        const double ms = lastReadMs;
        worker.wlog ("state poll: getStateInformation " + juce::String ((juce::int64) (out.getSize() / 1024)) + " KB in "
                     + juce::String (ms, 1) + " ms (twice a second while the editor is open)");
    }
    return stateHash (out.getData(), out.getSize());
}

void StatePoll::rebaseline()
{
    juce::MemoryBlock state;
    // snapHash is left alone, so the next tick still sends the restored state's fingerprint if it
    // differs from the last one sent.
    lastHash = streamedHash = hashOf (state);
    changedAtMs = juce::Time::getMillisecondCounter();
}

// A 42 ms tick exceeds the 25 ms that 500 ms allows, so it asks for 840 ms, rounded up to 900.
// From 500 the period moves there; from 800 the step of 100 is under a fifth and 800 stays, which
// stops the timer flipping between near values.
int StatePoll::periodFor (double tickMs, int currentMs) noexcept
{
    int wanted = periodMs;
    if (tickMs > tickShare * periodMs)
    {
        const double ms = std::min (tickMs / tickShare, (double) longestPeriodMs);
        wanted = std::max (periodMs, (int) std::ceil (ms / 100.0) * 100);
    }
    return std::abs (wanted - currentMs) * 5 < currentMs ? currentMs : wanted;
}

void StatePoll::noteTickCost (double ms)
{
    // After a 100 ms cost, a 20 ms tick lowers the estimate only to 80.
    tickCostMs = ms >= tickCostMs ? ms : 0.75 * tickCostMs + 0.25 * ms;
    const int next = periodFor (tickCostMs, currentPeriodMs);
    if (next == currentPeriodMs)
        return;
    currentPeriodMs = next;
    worker.wlog ("state poll: every " + juce::String (next) + " ms now (a tick takes " + juce::String (tickCostMs, 1)
                 + " ms; the poll keeps to about 5 % of the message thread)");
    startTimer (next);
}

void StatePoll::streamChanged (std::uint64_t hash, const juce::MemoryBlock& state)
{
    streamedHash = hash;
    worker.wlog ("state changed while the editor is open -> streamed home ("
                 + juce::String ((juce::int64) (state.getSize() / 1024)) + " KB)");
    worker.send (tes::sbx::encodeStateMessage (MsgType::StateChanged, state));
}

void StatePoll::streamPendingChange()
{
    // Only a change some tick has already seen gets past this. The state is then read afresh,
    // since it may have moved on or returned to what was streamed.
    if (worker.plugin == nullptr || lastHash == streamedHash)
        return;
    juce::MemoryBlock state;
    const auto hash = hashOf (state);
    if (hash != streamedHash)
        streamChanged (hash, state);
}

void StatePoll::timerCallback()
{
    if (worker.plugin == nullptr || worker.editorWindow == nullptr)
        return;

    const auto started = std::chrono::steady_clock::now();
    juce::MemoryBlock state;
    const auto hash = hashOf (state);
    const auto now = juce::Time::getMillisecondCounter();

    if (state.getSize() > 0)
    {
        // The same bytes as at the last tick have the same fingerprint: only a
        // change pays for parsing the state.
        if (! fingerprinted || hash != fingerprintedHash)
        {
            fingerprint = componentHash (state);
            fingerprintedHash = hash;
            fingerprinted = true;
        }
        // A change outside the component part alters the full hash but not the fingerprint, so it
        // lands here and is still streamed further down.
        if (fingerprint == snapHash)
        {
            // The reminder stays about 2 s apart however long the period.
            const int reminderTicks = std::max (1, 2000 / currentPeriodMs);
            if (++unchangedTicks % reminderTicks == 0)
                worker.send (tes::sbx::encodeStateHash (fingerprint));
        }
        else
        {
            ++snapChanges;
            if (collab::replayTraceAll() || snapChanges <= 3 || snapChanges % 100 == 0)
                worker.wlog ("[Replay/snap] state hash " + juce::String::toHexString ((juce::uint64) fingerprint) + " ("
                             + juce::String ((juce::int64) state.getSize()) + " bytes, change " + juce::String (snapChanges) + ")");
            snapHash = fingerprint;
            worker.send (tes::sbx::encodeStateHash (fingerprint));
        }
    }

    // Every new hash restarts the wait. At a 500 ms period, a change first seen at 0 is too young
    // at 500 and goes out at 1000. The unsigned subtraction stays right when the millisecond
    // counter wraps.
    if (hash != lastHash)
    {
        lastHash = hash;
        changedAtMs = now;
    }
    else if (hash != streamedHash && now - changedAtMs >= stillMs)
    {
        streamChanged (hash, state);
    }

    // Comes last so that the cost covers parsing, hashing and sending as well as the read.
    noteTickCost (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count());
}
