/*
 * Drives one worker with the test plugin through 200,000 SetParameter and ProcessBlock pairs,
 * waiting for each answer before the next pair, and counts how many blocks ran on the value just
 * set, on the one before it, or on neither. Any command-line argument selects the VST2 build of
 * the plugin instead of VST3.
 */
#include "coordinator/WorkerProcess.h"
#include "support/PrivateHome.h"
#include <iostream>
using namespace tes::coord;
int main (int argc, char** argv)
{
    const bool vst2 = argc > 1;
    tes::e2e::PrivateHome home ("race");
    LaunchOptions lo;
    lo.executable = juce::File (TES_WORKER_PATH);
    lo.home = home.path().string();
    lo.environment["DISPLAY"] = ":65535";
    WorkerProcess w;
    if (! w.launch (lo) || ! w.handshake (15000)) return 2;
    w.send (encodeLoadPlugin (std::string (TES_FIXTURES_DIR) + (vst2 ? "/TesTestPlugin.so" : "/TesTestPlugin.vst3")));
    w.waitFor (MsgType::LoadResult, 20000);
    w.send (encodePrepare (48000, 64, 2));
    w.waitFor (MsgType::PrepareResult, 20000);
    juce::AudioBuffer<float> in (2, 64);
    for (int c = 0; c < 2; ++c) for (int i = 0; i < 64; ++i) in.setSample (c, i, 0.5f);
    const float values[] = { 0.125f, 0.375f };
    int stale = 0, other = 0, ok = 0;
    for (int k = 0; k < 200000; ++k)
    {
        const float v = values[k % 2];
        w.send (encodeSetParameter (0, v));
        w.send (encodeProcessBlock ((std::uint32_t) k, in));
        auto m = w.waitFor (MsgType::ProcessResult, 10000);
        auto r = decodeProcessResult (m->data);
        const float out = r->audio.getSample (0, 0);
        // Input 0.5 times gain 2v: with v = 0.125 a current block reads 0.125 and a stale one
        // 0.375, both exact in a float.
        if (out == 0.5f * 2.0f * v) ++ok;
        else if (out == 0.5f * 2.0f * values[(k + 1) % 2]) ++stale;
        else ++other;
    }
    std::cout << (vst2 ? "VST2" : "VST3") << ": ok " << ok << " previous value " << stale << " other " << other << "\n";
    return 0;
}
