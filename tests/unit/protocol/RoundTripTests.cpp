// Every message type, both directions: encoded with representative and
// boundary fields, decoded back to the same fields by the other side's decoder.

#include "protocol/MessageNames.h"
#include "protocol/ToCoordinator.h"
#include "protocol/ToWorker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>

using namespace tes::sbx;

namespace
{
constexpr int kMin = std::numeric_limits<int>::min();
constexpr int kMax = std::numeric_limits<int>::max();
// The literal is split before the "e" because a hex escape takes every hex digit that follows it,
// and would swallow that letter. The text has 9 characters in 13 bytes, so a length counted in
// characters instead of bytes would cut it short.
const juce::String kText = juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f" "e / \xe2\x99\xaa");

// The encoding row and its check each call this, so it must give the same batch every time. The
// second text stays empty between two filled ones, and the two events are equal.
collab::InputBatch sampleBatch()
{
    collab::InputBatch b;
    b.firstText = "take 3";
    b.thirdText = kText;
    b.number = -5;
    collab::InputEvent e;
    e.bytes = { 1, 2, 3 };
    e.floats = { 0.25f, -1.0f, 1e30f };
    e.ints = { kMax, -1 };
    b.events = { e, e };
    return b;
}

// One row of the table. The test runs encode, compares the message's first byte with type, then
// hands the message to check. A failed ASSERT inside check leaves that check alone, and the loop
// goes on with the next row.
struct Case
{
    const char* name;
    MsgType type;
    std::function<juce::MemoryBlock()> encode;
    std::function<void (const juce::MemoryBlock&)> check;
};

// The worker's view of a message to it, with a sealing coordinator or not.
template <typename T>
T toWorker (const juce::MemoryBlock& m, bool seals = false)
{
    // Decoded messages can hold views into the block, so the caller must keep it alive while it
    // uses the result. The seals argument has to agree with how the message was encoded, unless a
    // row tests the mismatch.
    auto decoded = decodeCoordinatorMessage (m.getData(), m.getSize(), seals);
    EXPECT_TRUE (std::holds_alternative<T> (decoded));
    // A wrong type has already been reported above. Falling back to a default T lets the check run
    // on without std::get throwing, so the field failures that follow may be mere consequences.
    return std::holds_alternative<T> (decoded) ? std::get<T> (decoded) : T {};
}

// Unwraps a reply decoder's optional in the same way: an empty one is reported as a failure and
// replaced by a default value, so the check can still read its fields.
template <typename T>
T toCoordinator (const std::optional<T>& decoded)
{
    EXPECT_TRUE (decoded.has_value());
    return decoded.value_or (T {});
}

// A view has no terminating zero, so its size must go along with the pointer.
juce::String viewText (const ByteView& v)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (v.data), (int) v.size);
}

// Builds the whole table anew for each call. A new named message type needs at least one row here,
// or the coverage test below fails. Several rows may share a type, to try its variants.
std::vector<Case> cases()
{
    std::vector<Case> c;

    // ---- coordinator -> worker
    c.push_back ({ "LoadPlugin path only", MsgType::LoadPlugin, [] { return encodeLoadPlugin ("/usr/lib/vst3/A.vst3"); },
                   [] (auto& m) {
                       // With nothing but a path given, the message must decode as having no
                       // description and coming from a coordinator that does not seal.
                       auto v = toWorker<msg::LoadPlugin> (m);
                       EXPECT_EQ (v.path, "/usr/lib/vst3/A.vst3");
                       EXPECT_FALSE (v.hasDescription);
                       EXPECT_FALSE (v.coordinatorSeals);
                   } });
    c.push_back ({ "LoadPlugin sealed", MsgType::LoadPlugin, [] { return encodeLoadPlugin (kText, juce::String ("<x/>"), ShortSealOptions {}); },
                   [] (auto& m) {
                       // Default seal options announce a sealing coordinator. The path holds
                       // multi-byte characters and comes before the description, so a wrongly
                       // counted length would spoil the description as well.
                       auto v = toWorker<msg::LoadPlugin> (m);
                       EXPECT_EQ (v.path, kText);
                       EXPECT_TRUE (v.hasDescription);
                       EXPECT_EQ (v.descriptionXml, "<x/>");
                       EXPECT_TRUE (v.coordinatorSeals);
                   } });
    // Options of { 1, false } must not be taken for a sealing coordinator, although seal options
    // were given.
    c.push_back ({ "LoadPlugin seal v1", MsgType::LoadPlugin, [] { return encodeLoadPlugin ("p", std::nullopt, ShortSealOptions { 1, false }); },
                   [] (auto& m) { EXPECT_FALSE (toWorker<msg::LoadPlugin> (m).coordinatorSeals); } });
    // A message without fields has nothing to compare: toWorker's own expectation, that the
    // decoder picked this type, is the whole check.
    c.push_back ({ "Ping", MsgType::Ping, [] { return encodePing(); }, [] (auto& m) { toWorker<msg::Ping> (m); } });
    c.push_back ({ "Prepare", MsgType::Prepare, [] { return encodePrepare (192000.0, 4096, 1024); },
                   [] (auto& m) {
                       auto v = toWorker<msg::Prepare> (m);
                       EXPECT_EQ (v.sampleRate, 192000.0);
                       EXPECT_EQ (v.blockSize, 4096);
                       EXPECT_EQ (v.numChannels, 1024);
                   } });
    c.push_back ({ "ProcessBlock", MsgType::ProcessBlock,
                   [] {
                       // Each sample differs, so a swap of channels or samples shows: channel 1,
                       // sample 2 is 12 - 0.5 = 11.5.
                       juce::AudioBuffer<float> a (2, 3);
                       for (int ch = 0; ch < 2; ++ch)
                           for (int i = 0; i < 3; ++i)
                               a.setSample (ch, i, (float) (ch * 10 + i) - 0.5f);
                       juce::MidiBuffer midi;
                       midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
                       midi.addEvent (juce::MidiMessage::noteOff (1, 60), 2);
                       // The largest unsigned 32-bit sequence number would come back changed if it
                       // passed through a narrower field.
                       return encodeProcessBlock (0xffffffffu, a, midi);
                   },
                   [] (auto& m) {
                       auto v = toWorker<msg::ProcessBlock> (m);
                       EXPECT_EQ (v.seq, 0xffffffffu);
                       // The audio must be known to be complete before it is copied out, and the
                       // buffer's shape must be right before a sample is read, so these are
                       // ASSERTs and not EXPECTs.
                       ASSERT_TRUE (v.audio.complete);
                       juce::AudioBuffer<float> a;
                       v.audio.copyTo (a);
                       ASSERT_EQ (a.getNumChannels(), 2);
                       ASSERT_EQ (a.getNumSamples(), 3);
                       EXPECT_EQ (a.getSample (1, 2), 11.5f);
                       juce::MidiBuffer midi;
                       // Appends to a buffer that starts empty, so the count of 2 is the message's
                       // own.
                       v.midi.appendTo (midi);
                       ASSERT_EQ (midi.getNumEvents(), 2);
                       EXPECT_EQ (midi.getLastEventTime(), 2);
                   } });
    c.push_back ({ "ProcessBlock largest event", MsgType::ProcessBlock,
                   [] {
                       // Uses the overload that takes raw channel pointers and ready-made events,
                       // since this one needs an event of exactly the largest permitted size. Its
                       // position 5 lies beyond the block's single sample and still has to come
                       // back unchanged.
                       const float one = 1.0f;
                       const float* channels[] = { &one };
                       return encodeProcessBlock (1, 1, 1, channels, { MidiEvent { 5, std::vector<std::uint8_t> ((size_t) kMaxMidiEventBytes, 0xf7) } });
                   },
                   [] (auto& m) {
                       // The expectations inside the callback do not run if there are no events,
                       // so the calls are counted and checked afterwards.
                       int events = 0;
                       toWorker<msg::ProcessBlock> (m).midi.forEach ([&] (int pos, const std::uint8_t*, int n)
                       {
                           ++events;
                           EXPECT_EQ (pos, 5);
                           EXPECT_EQ (n, kMaxMidiEventBytes);
                       });
                       EXPECT_EQ (events, 1);
                   } });
    // The two flags are given opposite values, so reading them in the wrong order fails.
    c.push_back ({ "OpenEditor", MsgType::OpenEditor, [] { return encodeOpenEditor (true, false); },
                   [] (auto& m) {
                       auto v = toWorker<msg::OpenEditor> (m);
                       EXPECT_TRUE (v.musicalTyping);
                       EXPECT_FALSE (v.padPassthrough);
                   } });
    c.push_back ({ "CloseEditor", MsgType::CloseEditor, [] { return encodeCloseEditor(); }, [] (auto& m) { toWorker<msg::CloseEditor> (m); } });
    c.push_back ({ "SimulateCrash", MsgType::SimulateCrash, [] { return encodeSimulateCrash(); }, [] (auto& m) { toWorker<msg::SimulateCrash> (m); } });
    c.push_back ({ "SimulateHang", MsgType::SimulateHang, [] { return encodeSimulateHang(); }, [] (auto& m) { toWorker<msg::SimulateHang> (m); } });
    // The smallest int comes back as it was: decoding does not restrict the index to a valid
    // parameter.
    c.push_back ({ "SetParameter", MsgType::SetParameter, [] { return encodeSetParameter (kMin, 1.0f); },
                   [] (auto& m) {
                       auto v = toWorker<msg::SetParameter> (m);
                       EXPECT_EQ (v.index, kMin);
                       EXPECT_EQ (v.value, 1.0f);
                   } });
    // NaN does not compare equal to itself, so the check asks isnan instead of comparing. The
    // value must arrive as NaN and not be replaced on the way.
    c.push_back ({ "SetParameter NaN", MsgType::SetParameter, [] { return encodeSetParameter (0, std::nanf ("")); },
                   [] (auto& m) { EXPECT_TRUE (std::isnan (toWorker<msg::SetParameter> (m).value)); } });
    c.push_back ({ "GetParameter", MsgType::GetParameter, [] { return encodeGetParameter (-1); },
                   [] (auto& m) { EXPECT_EQ (toWorker<msg::GetParameter> (m).index, -1); } });
    c.push_back ({ "GetState", MsgType::GetState, [] { return encodeGetState(); }, [] (auto& m) { toWorker<msg::GetState> (m); } });
    // Neither side seals here, so the verdict is notRequired and the whole message counts as
    // effective.
    c.push_back ({ "SetState plain", MsgType::SetState, [] { return encodeSetState ("abc", 3, false); },
                   [] (auto& m) {
                       auto v = toWorker<msg::SetState> (m);
                       ASSERT_TRUE (v.accepted);
                       EXPECT_EQ (v.seal, SealVerdict::notRequired);
                       EXPECT_EQ (v.effectiveSize, m.getSize());
                       EXPECT_EQ (viewText (v.state), "abc");
                   } });
    c.push_back ({ "SetState sealed", MsgType::SetState, [] { return encodeSetState ("abcdefghi", 9, true); },
                   [] (auto& m) {
                       // The worker must be told that the coordinator seals. The seal then
                       // matches, and effectiveSize leaves out its kSealSize bytes, so the state
                       // ends where the seal begins.
                       auto v = toWorker<msg::SetState> (m, true);
                       ASSERT_TRUE (v.accepted);
                       EXPECT_EQ (v.seal, SealVerdict::matches);
                       EXPECT_EQ (v.effectiveSize, m.getSize() - kSealSize);
                       EXPECT_EQ (viewText (v.state), "abcdefghi");
                   } });
    // A null pointer with size 0 is a valid state to encode. It is still sealed, and the worker
    // accepts it as a state of no bytes.
    c.push_back ({ "SetState empty", MsgType::SetState, [] { return encodeSetState (nullptr, 0, true); },
                   [] (auto& m) {
                       auto v = toWorker<msg::SetState> (m, true);
                       EXPECT_TRUE (v.accepted);
                       EXPECT_EQ (v.state.size, 0u);
                   } });
    // A state without a seal, sent to a worker that expects one, must be refused and not read as
    // plain. The refusal gives an effective size of 0 but keeps the real message size and a reason
    // in words.
    c.push_back ({ "SetState unsealed to a sealing worker", MsgType::SetState, [] { return encodeSetState ("abc", 3, false); },
                   [] (auto& m) {
                       auto v = toWorker<msg::SetState> (m, true);
                       EXPECT_FALSE (v.accepted);
                       EXPECT_EQ (v.seal, SealVerdict::missing);
                       EXPECT_EQ (v.effectiveSize, 0u);
                       EXPECT_EQ (v.messageSize, m.getSize());
                       EXPECT_TRUE (v.reason.contains ("no matching seal"));
                   } });
    c.push_back ({ "GetParameterList", MsgType::GetParameterList, [] { return encodeGetParameterList(); }, [] (auto& m) { toWorker<msg::GetParameterList> (m); } });
    c.push_back ({ "ScanPlugin", MsgType::ScanPlugin, [] { return encodeScanPlugin (kText); },
                   [] (auto& m) { EXPECT_EQ (toWorker<msg::ScanPlugin> (m).path, kText); } });
    c.push_back ({ "UseSharedMemory", MsgType::UseSharedMemory, [] { return encodeUseSharedMemory (""); },
                   [] (auto& m) { EXPECT_EQ (toWorker<msg::UseSharedMemory> (m).name, ""); } });
    c.push_back ({ "Goodbye", MsgType::Goodbye, [] { return encodeGoodbye(); }, [] (auto& m) { toWorker<msg::Goodbye> (m); } });
    c.push_back ({ "EditorOnTop", MsgType::EditorOnTop, [] { return encodeEditorOnTop (true); },
                   [] (auto& m) { EXPECT_TRUE (toWorker<msg::EditorOnTop> (m).onTop); } });
    c.push_back ({ "EditorPicture", MsgType::EditorPicture, [] { return encodeEditorPicture (false); },
                   [] (auto& m) { EXPECT_FALSE (toWorker<msg::EditorPicture> (m).on); } });
    // The flag comes back as a full byte and is not reduced to true or false. The batch is
    // compared as raw bytes, whatever the parser makes of them.
    c.push_back ({ "InjectInput plain", MsgType::InjectInput, [] { return encodeInjectInput (0xff, juce::MemoryBlock ("batch", 5), false); },
                   [] (auto& m) {
                       auto v = toWorker<msg::InjectInput> (m);
                       EXPECT_EQ (v.seal, SealVerdict::notRequired);
                       EXPECT_EQ (v.flag, 0xff);
                       EXPECT_EQ (viewText (v.batch), "batch");
                   } });
    c.push_back ({ "InjectInput sealed", MsgType::InjectInput, [] { return encodeInjectInput (1, juce::MemoryBlock ("batch", 5), true); },
                   [] (auto& m) {
                       // The batch must come back without the seal's bytes: five characters, the
                       // same as in the plain row.
                       auto v = toWorker<msg::InjectInput> (m, true);
                       EXPECT_TRUE (v.accepted());
                       EXPECT_EQ (v.seal, SealVerdict::matches);
                       EXPECT_EQ (v.flag, 1);
                       EXPECT_EQ (viewText (v.batch), "batch");
                   } });
    c.push_back ({ "InjectInput with a batch", MsgType::InjectInput, [] { return encodeInjectInput (2, sampleBatch().toBlob(), true); },
                   [] (auto& m) {
                       auto v = toWorker<msg::InjectInput> (m, true);
                       // The batch is also delivered already parsed. The optional is asserted
                       // first, because the lines below dereference it.
                       ASSERT_TRUE (v.parsed.has_value());
                       const auto& b = *v.parsed;
                       const auto want = sampleBatch();
                       EXPECT_EQ (b.firstText, want.firstText);
                       EXPECT_EQ (b.thirdText, want.thirdText);
                       EXPECT_EQ (b.number, want.number);
                       EXPECT_EQ (b.events, want.events);
                   } });
    c.push_back ({ "InjectInput whose batch does not parse", MsgType::InjectInput,
                   [] {
                       // Written by hand, since the point is a header that promises one event more
                       // than maxEvents. No event bytes follow, so the blob falls short of its
                       // count too.
                       juce::MemoryOutputStream blob;
                       for (int i = 0; i < 3; ++i)
                           blob.writeString ({});
                       blob.writeInt (0);
                       blob.writeInt (collab::InputBatch::maxEvents + 1);
                       return encodeInjectInput (2, blob.getMemoryBlock(), false);
                   },
                   [] (auto& m) {
                       auto v = toWorker<msg::InjectInput> (m);
                       // Acceptance and parsing are separate results: the message needs no seal
                       // and is accepted, while the batch inside it is refused. Code that uses
                       // parsed must test it even after accepted() is true.
                       EXPECT_TRUE (v.accepted());
                       EXPECT_FALSE (v.parsed.has_value());
                   } });
    // Refusal goes further than the verdict: the view of the batch is empty and nothing is parsed,
    // so a caller cannot reach the unsealed input by mistake.
    c.push_back ({ "InjectInput unsealed to a sealing worker", MsgType::InjectInput, [] { return encodeInjectInput (1, juce::MemoryBlock ("batch", 5), false); },
                   [] (auto& m) {
                       auto v = toWorker<msg::InjectInput> (m, true);
                       EXPECT_FALSE (v.accepted());
                       EXPECT_EQ (v.batch.size, 0u);
                       EXPECT_FALSE (v.parsed.has_value());
                   } });
    c.push_back ({ "ShowKeysChip", MsgType::ShowKeysChip, [] { return encodeShowKeysChip (true); },
                   [] (auto& m) { EXPECT_TRUE (toWorker<msg::ShowKeysChip> (m).show); } });
    c.push_back ({ "MoveEditor", MsgType::MoveEditor, [] { return encodeMoveEditor (-0.0f, 1e30f); },
                   [] (auto& m) {
                       auto v = toWorker<msg::MoveEditor> (m);
                       // Negative zero equals zero in a comparison, so the sign bit is what shows
                       // that the float's bits were kept.
                       EXPECT_TRUE (std::signbit (v.x));
                       EXPECT_EQ (v.y, 1e30f);
                   } });
    // The text lies between the other two fields in the argument list and has multi-byte
    // characters, so a miscounted length would show in the number as well.
    c.push_back ({ "RemoteHand", MsgType::RemoteHand, [] { return encodeRemoteHand (true, kText, kMax); },
                   [] (auto& m) {
                       auto v = toWorker<msg::RemoteHand> (m);
                       EXPECT_TRUE (v.down);
                       EXPECT_EQ (v.holder, kText);
                       EXPECT_EQ (v.value, kMax);
                   } });
    c.push_back ({ "EditorScaleMode", MsgType::EditorScaleMode, [] { return encodeEditorScaleMode (true); },
                   [] (auto& m) { EXPECT_TRUE (toWorker<msg::EditorScaleMode> (m).hundredPercent); } });
    // Presence and value of the flag are separate fields, and the value keeps the full byte range
    // up to 255.
    c.push_back ({ "SetEditorSize with flag", MsgType::SetEditorSize, [] { return encodeSetEditorSize (1, kMax, 255); },
                   [] (auto& m) {
                       auto v = toWorker<msg::SetEditorSize> (m);
                       EXPECT_EQ (v.width, 1);
                       EXPECT_EQ (v.height, kMax);
                       EXPECT_TRUE (v.hasFlag);
                       EXPECT_EQ (v.flag, 255);
                   } });
    // Leaving out the third argument must be visible to the worker as an absent flag, which is not
    // the same as a flag of 0.
    c.push_back ({ "SetEditorSize without flag", MsgType::SetEditorSize, [] { return encodeSetEditorSize (800, 600); },
                   [] (auto& m) { EXPECT_FALSE (toWorker<msg::SetEditorSize> (m).hasFlag); } });
    c.push_back ({ "FreezeEditor", MsgType::FreezeEditor, [] { return encodeFreezeEditor (true, kText); },
                   [] (auto& m) {
                       auto v = toWorker<msg::FreezeEditor> (m);
                       EXPECT_TRUE (v.frozen);
                       EXPECT_EQ (v.reason, kText);
                   } });
    c.push_back ({ "EditorFingerprint", MsgType::EditorFingerprint, [] { return encodeEditorFingerprint (true); },
                   [] (auto& m) { EXPECT_TRUE (toWorker<msg::EditorFingerprint> (m).on); } });
    c.push_back ({ "BypassState", MsgType::BypassState, [] { return encodeBypassState (true); },
                   [] (auto& m) { EXPECT_TRUE (toWorker<msg::BypassState> (m).bypassed); } });
    c.push_back ({ "ReopenEditor", MsgType::ReopenEditor, [] { return encodeReopenEditor(); }, [] (auto& m) { toWorker<msg::ReopenEditor> (m); } });
    c.push_back ({ "KeysShared", MsgType::KeysShared, [] { return encodeKeysShared (true); },
                   [] (auto& m) { EXPECT_TRUE (toWorker<msg::KeysShared> (m).shared); } });
    c.push_back ({ "ResetPlugin", MsgType::ResetPlugin, [] { return encodeResetPlugin(); }, [] (auto& m) { toWorker<msg::ResetPlugin> (m); } });
    c.push_back ({ "ResetToDefaults", MsgType::ResetToDefaults, [] { return encodeResetToDefaults(); }, [] (auto& m) { toWorker<msg::ResetToDefaults> (m); } });
    c.push_back ({ "SetProgram", MsgType::SetProgram, [] { return encodeSetProgram (kMin); },
                   [] (auto& m) { EXPECT_EQ (toWorker<msg::SetProgram> (m).programIndex, kMin); } });
    // isUser and modified get opposite values to expose a swap, and -1 must survive as a program
    // index.
    c.push_back ({ "PresetShown", MsgType::PresetShown, [] { return encodePresetShown (kText, true, false, -1); },
                   [] (auto& m) {
                       auto v = toWorker<msg::PresetShown> (m);
                       EXPECT_EQ (v.name, kText);
                       EXPECT_TRUE (v.isUser);
                       EXPECT_FALSE (v.modified);
                       EXPECT_EQ (v.programIndex, -1);
                   } });
    c.push_back ({ "ActorLook", MsgType::ActorLook, [] { return encodeActorLook ("ana", "", 0); },
                   [] (auto& m) {
                       auto v = toWorker<msg::ActorLook> (m);
                       EXPECT_EQ (v.actor, "ana");
                       EXPECT_EQ (v.text, "");
                       EXPECT_EQ (v.value, 0);
                   } });
    // Pong goes both ways: the worker ignores one, the coordinator reads one.
    c.push_back ({ "Pong", MsgType::Pong, [] { return encodePong(); },
                   [] (auto& m) {
                       toWorker<msg::Pong> (m);
                       EXPECT_TRUE (isPong (m));
                   } });

    // ---- worker -> coordinator
    c.push_back ({ "LoadResult", MsgType::LoadResult, [] { return encodeLoadResult (false, "", kText); },
                   [] (auto& m) {
                       // Replies have one decoder per type, each returning an optional, instead of
                       // the single variant on the worker's side. toCoordinator reports an empty
                       // one.
                       auto v = toCoordinator (decodeLoadResult (m));
                       EXPECT_FALSE (v.ok);
                       EXPECT_EQ (v.pluginName, "");
                       EXPECT_EQ (v.error, kText);
                   } });
    c.push_back ({ "Log", MsgType::Log, [] { return encodeLog (kText); },
                   [] (auto& m) { EXPECT_EQ (toCoordinator (decodeLog (m)).line, kText); } });
    // The three numbers all differ, so latency, inputs and outputs cannot be exchanged unnoticed.
    c.push_back ({ "PrepareResult", MsgType::PrepareResult, [] { return encodePrepareResult (true, kMax, 0, 1024); },
                   [] (auto& m) {
                       auto v = toCoordinator (decodePrepareResult (m));
                       EXPECT_TRUE (v.ok);
                       EXPECT_EQ (v.latencySamples, kMax);
                       EXPECT_EQ (v.totalInputChannels, 0);
                       EXPECT_EQ (v.totalOutputChannels, 1024);
                   } });
    // The encoder is given 5, 6 and 7, yet a failed prepare must not carry numbers that look
    // usable. Had they passed through, the sum would be 18.
    c.push_back ({ "PrepareResult failed is all zero", MsgType::PrepareResult, [] { return encodePrepareResult (false, 5, 6, 7); },
                   [] (auto& m) {
                       auto v = toCoordinator (decodePrepareResult (m));
                       EXPECT_FALSE (v.ok);
                       EXPECT_EQ (v.latencySamples + v.totalInputChannels + v.totalOutputChannels, 0);
                   } });
    c.push_back ({ "ProcessResult", MsgType::ProcessResult,
                   [] {
                       // The smallest shape that still has an order: one channel with two samples
                       // of opposite sign.
                       juce::AudioBuffer<float> a (1, 2);
                       a.setSample (0, 0, -1.0f);
                       a.setSample (0, 1, 1.0f);
                       juce::MidiBuffer midi;
                       midi.addEvent (juce::MidiMessage::controllerEvent (16, 127, 127), 1);
                       return encodeProcessResult (a, 0u, -1, midi);
                   },
                   [] (auto& m) {
                       auto v = toCoordinator (decodeProcessResult (m));
                       EXPECT_TRUE (v.wellFormed);
                       EXPECT_EQ (v.seq, 0u);
                       EXPECT_EQ (v.processMicros, -1);
                       // The channel count is asserted before any sample is read, because reading
                       // a channel that is not there would go out of bounds.
                       ASSERT_EQ (v.audio.getNumChannels(), 1);
                       EXPECT_EQ (v.audio.getSample (0, 0), -1.0f);
                       EXPECT_EQ (v.audio.getSample (0, 1), 1.0f);
                       ASSERT_EQ (v.midi.size(), 1u);
                       // A controller message is status 0xb0 plus the channel counted from 0, so
                       // channel 16 gives 0xbf, followed by controller 127 and value 127.
                       EXPECT_EQ (v.midi[0], (MidiEvent { 1, { 0xbf, 127, 127 } }));
                   } });
    c.push_back ({ "EditorState", MsgType::EditorState, [] { return encodeEditorState (true, false); },
                   [] (auto& m) {
                       auto v = toCoordinator (decodeEditorState (m));
                       EXPECT_TRUE (v.open);
                       EXPECT_FALSE (v.hasEditor);
                   } });
    c.push_back ({ "ParameterValue", MsgType::ParameterValue, [] { return encodeParameterValue (-1, 0.0f, kMax); },
                   [] (auto& m) {
                       auto v = toCoordinator (decodeParameterValue (m));
                       EXPECT_EQ (v.index, -1);
                       EXPECT_EQ (v.value, 0.0f);
                       EXPECT_EQ (v.parameterCount, kMax);
                   } });
    // The length is given explicitly because the state begins with a zero byte: anything that
    // treated it as a C string would see it as empty.
    c.push_back ({ "State", MsgType::State, [] { return encodeStateMessage (MsgType::State, juce::MemoryBlock ("\0\1\2", 3)); },
                   [] (auto& m) {
                       auto v = toCoordinator (decodeState (m));
                       EXPECT_EQ (v.type, MsgType::State);
                       EXPECT_TRUE (v.wellFormed);
                       EXPECT_EQ (v.state, juce::MemoryBlock ("\0\1\2", 3));
                   } });
    c.push_back ({ "State empty", MsgType::State, [] { return encodeStateMessage (MsgType::State, {}); },
                   [] (auto& m) {
                       auto v = toCoordinator (decodeState (m));
                       EXPECT_TRUE (v.wellFormed);
                       EXPECT_EQ (v.declaredSize, 0);
                       // Even an empty state carries its seal: one type byte, four for the size,
                       // then kSealSize.
                       EXPECT_EQ (m.getSize(), 1 + 4 + kSealSize);
                   } });
    // State and StateChanged share one encoder and one decoder. The type given to the encoder is
    // what tells them apart, so it must come back in the decoded result.
    c.push_back ({ "StateChanged", MsgType::StateChanged, [] { return encodeStateMessage (MsgType::StateChanged, juce::MemoryBlock (1000, true)); },
                   [] (auto& m) {
                       auto v = toCoordinator (decodeState (m));
                       EXPECT_EQ (v.type, MsgType::StateChanged);
                       EXPECT_TRUE (v.wellFormed);
                       EXPECT_EQ (v.state.getSize(), 1000u);
                   } });
    // Names and ids travel as two lists whose entries belong together by position, so both the
    // contents and the order are compared.
    c.push_back ({ "ParameterList", MsgType::ParameterList, [] { return encodeParameterList ({ "Gain", kText }, { "gain", "2" }); },
                   [] (auto& m) {
                       auto v = toCoordinator (decodeParameterList (m));
                       EXPECT_TRUE (v.wellFormed);
                       EXPECT_EQ (v.names, (std::vector<juce::String> { "Gain", kText }));
                       EXPECT_EQ (v.ids, (std::vector<juce::String> { "gain", "2" }));
                   } });
    c.push_back ({ "ParameterList empty", MsgType::ParameterList, [] { return encodeParameterList ({}, {}); },
                   [] (auto& m) {
                       EXPECT_EQ (m.getSize(), 5u); // the type byte and the count 0, nothing else
                       auto v = toCoordinator (decodeParameterList (m));
                       EXPECT_TRUE (v.wellFormed);
                       EXPECT_TRUE (v.names.empty());
                   } });
    c.push_back ({ "ScanResult", MsgType::ScanResult, [] { return encodeScanResult ({ "<a/>", "" }); },
                   [] (auto& m) {
                       auto v = toCoordinator (decodeScanResult (m));
                       EXPECT_TRUE (v.wellFormed);
                       EXPECT_EQ (v.descriptionXmls, (std::vector<juce::String> { "<a/>", "" }));
                   } });
    c.push_back ({ "SharedMemoryResult", MsgType::SharedMemoryResult, [] { return encodeSharedMemoryResult (false); },
                   [] (auto& m) { EXPECT_FALSE (toCoordinator (decodeSharedMemoryResult (m)).ok); } });
    c.push_back ({ "TypingKey", MsgType::TypingKey, [] { return encodeTypingKey (-1, true); },
                   [] (auto& m) {
                       auto v = toCoordinator (decodeTypingKey (m));
                       EXPECT_EQ (v.key, -1);
                       EXPECT_TRUE (v.on);
                   } });
    c.push_back ({ "Hello", MsgType::Hello, [] { return encodeHello (kMax, "p0123456789abcdef"); },
                   [] (auto& m) {
                       // The caller supplies the process id and the pipe name alone. The seal and
                       // its version are added by the encoder, and this check finds them valid and
                       // current.
                       auto v = toCoordinator (decodeHello (m));
                       EXPECT_EQ (v.processId, kMax);
                       EXPECT_EQ (v.pipeName, "p0123456789abcdef");
                       EXPECT_TRUE (v.sealValid());
                       EXPECT_EQ (v.sealVersion, kSealVersion);
                   } });
    c.push_back ({ "SetStateResult", MsgType::SetStateResult, [] { return encodeSetStateResult (true, kMax); },
                   [] (auto& m) {
                       auto v = toCoordinator (decodeSetStateResult (m));
                       EXPECT_TRUE (v.ok);
                       EXPECT_EQ (v.elapsedMs, kMax);
                   } });
    c.push_back ({ "LatencyChanged", MsgType::LatencyChanged, [] { return encodeLatencyChanged (0); },
                   [] (auto& m) { EXPECT_EQ (toCoordinator (decodeLatencyChanged (m)).latencySamples, 0); } });
    // The hash fills all 64 bits and has its top bit set, so cutting it to 32 bits would change
    // it.
    c.push_back ({ "StateHash", MsgType::StateHash, [] { return encodeStateHash (0xfedcba9876543210ull); },
                   [] (auto& m) { EXPECT_EQ (toCoordinator (decodeStateHash (m)).hash, 0xfedcba9876543210ull); } });
    // The first four numbers differ from each other and the next two are the extremes of int, so
    // the single comparison also notices fields read in the wrong order or width.
    c.push_back ({ "EditorGeometry", MsgType::EditorGeometry, [] { return encodeEditorGeometry ({ 1, 2, 3, 4, kMax, kMin, true, true }); },
                   [] (auto& m) {
                       EXPECT_EQ (toCoordinator (decodeEditorGeometry (m)), (EditorGeometry { 1, 2, 3, 4, kMax, kMin, true, true }));
                   } });
    c.push_back ({ "RequestKeysShared", MsgType::RequestKeysShared, [] { return encodeRequestKeysShared (true); },
                   [] (auto& m) { EXPECT_TRUE (toCoordinator (decodeRequestKeysShared (m)).wantShared); } });
    c.push_back ({ "RequestBypass", MsgType::RequestBypass, [] { return encodeRequestBypass (true); },
                   [] (auto& m) { EXPECT_TRUE (toCoordinator (decodeRequestBypass (m)).wantBypassed); } });
    c.push_back ({ "KeyChord", MsgType::KeyChord, [] { return encodeKeyChord (kMin, 7); },
                   [] (auto& m) {
                       auto v = toCoordinator (decodeKeyChord (m));
                       EXPECT_EQ (v.chord, kMin);
                       EXPECT_EQ (v.modifiers, 7);
                   } });
    // The type byte is the entire message, so a yes-or-no function stands in for a decoder that
    // returns fields.
    c.push_back ({ "RequestReset", MsgType::RequestReset, [] { return encodeRequestReset(); },
                   [] (auto& m) {
                       EXPECT_EQ (m.getSize(), 1u);
                       EXPECT_TRUE (isRequestReset (m));
                   } });
    // The value -1.0 and the count 0 come back as given, so range checks are left to whoever uses
    // the decoded gesture.
    c.push_back ({ "ParamGesture", MsgType::ParamGesture, [] { return encodeParamGesture (3, false, -1.0f, 0); },
                   [] (auto& m) {
                       auto v = toCoordinator (decodeParamGesture (m));
                       EXPECT_EQ (v.index, 3);
                       EXPECT_FALSE (v.begin);
                       EXPECT_EQ (v.value, -1.0f);
                       EXPECT_EQ (v.parameterCount, 0);
                   } });
    // The picked preset and the shown one have similar fields. They differ in name, isUser and
    // program index, so filling one from the other fails.
    c.push_back ({ "PresetPicked", MsgType::PresetPicked,
                   [] { return encodePresetPicked ({ true, -1, kText, "vst3:Key", true, "Shown", false, true, kMax }); },
                   [] (auto& m) {
                       auto v = toCoordinator (decodePresetPicked (m));
                       EXPECT_TRUE (v.isUser);
                       EXPECT_EQ (v.programIndex, -1);
                       EXPECT_EQ (v.name, kText);
                       EXPECT_EQ (v.pluginKey, "vst3:Key");
                       EXPECT_TRUE (v.shownKnown);
                       EXPECT_EQ (v.shownName, "Shown");
                       EXPECT_FALSE (v.shownIsUser);
                       EXPECT_TRUE (v.shownModified);
                       EXPECT_EQ (v.shownProgramIndex, kMax);
                   } });
    // The text given has twice kMaxShellNameLength characters, as "ab" has two. Cut to the limit,
    // half as many pairs remain. The expected text relies on that limit being even.
    c.push_back ({ "ScanningShellPlugin cut to its length", MsgType::ScanningShellPlugin,
                   [] { return encodeScanningShellPlugin (juce::String::repeatedString ("ab", kMaxShellNameLength)); },
                   [] (auto& m) {
                       EXPECT_EQ (toCoordinator (decodeScanningShellPlugin (m)).name,
                                  juce::String::repeatedString ("ab", kMaxShellNameLength / 2));
                   } });
    return c;
}
} // namespace

TEST (RoundTrip, EveryMessageTypeDecodesToTheFieldsItWasEncodedWith)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        const auto m = c.encode();
        // An empty message would have no first byte to read below, so this ends the test instead
        // of just noting a failure.
        ASSERT_GT (m.getSize(), 0u);
        EXPECT_EQ (static_cast<const std::uint8_t*> (m.getData())[0], toByte (c.type));
        c.check (m);
    }
}

TEST (RoundTrip, TheTableCoversEveryNamedType)
{
    // Rows that share a type fall together here, so count is 0 or 1 however many variants the
    // table holds.
    std::set<int> covered;
    for (const auto& c : cases())
        covered.insert (toByte (c.type));

    // The counter is an int because a byte would wrap to 0 after 255 and the loop would not end.
    for (int t = 0; t < 256; ++t)
    {
        // typeName answers with a text starting "type " for a byte it has no name for. The
        // comparison works both ways: a named type without a row fails, and so does a row whose
        // type has no name.
        const bool named = ! typeName ((std::uint8_t) t).startsWith ("type ");
        EXPECT_EQ (named, covered.count (t) == 1) << typeName ((std::uint8_t) t);
    }
}

TEST (RoundTrip, DecodersOfTheOtherDirectionDoNotClaimAMessage)
{
    // A reply decoder never reads a message to the worker, and a type the
    // worker does not know stays unknown.
    EXPECT_FALSE (decodeParameterValue (encodeGetParameter (1)).has_value());
    // The state messages of the two directions both carry sealed bytes, so the type byte has to
    // keep decodeState from reading a SetState.
    EXPECT_FALSE (decodeState (encodeSetState ("x", 1, true)).has_value());
    // A well-formed reply, sent the wrong way: the worker's decoder must answer with msg::Unknown
    // and not force it into one of its own types.
    const auto unknown = encodeLoadResult (true, "x", {});
    EXPECT_TRUE (std::holds_alternative<msg::Unknown> (decodeCoordinatorMessage (unknown.getData(), unknown.getSize(), false)));
}

// The typing switch and a key, byte for byte as the coordinator reads them.
TEST (ToCoordinatorBytes, TypingKeyIsTheTypeThenTheKeyLittleEndianThenTheFlag)
{
    struct Case
    {
        int key;
        bool on;
        std::vector<std::uint8_t> bytes;
    };
    // The bytes are written out instead of being taken from MsgType, so a changed type number or
    // byte order fails here even if encoder and decoder still agree with each other. The key takes
    // four bytes, lowest first: ';' is 0x3B and then three zeros, and -1 is four times 0xFF.
    const Case cases[] = {
        { -1, true, { 0x8B, 0xFF, 0xFF, 0xFF, 0xFF, 0x01 } },
        { -1, false, { 0x8B, 0xFF, 0xFF, 0xFF, 0xFF, 0x00 } },
        { ';', true, { 0x8B, 0x3B, 0x00, 0x00, 0x00, 0x01 } },
        { 'Q', false, { 0x8B, 0x51, 0x00, 0x00, 0x00, 0x00 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        const auto m = tes::sbx::encodeTypingKey (c.key, c.on);
        const auto* p = static_cast<const std::uint8_t*> (m.getData());
        // Comparing whole vectors also fixes the length at six bytes, so a field added at the end
        // would be noticed.
        EXPECT_EQ (std::vector<std::uint8_t> (p, p + m.getSize()), c.bytes);
    }
}
