// Two workers told to load the same plugin, the second while the first is
// still building it. The plugin is slow to construct, so the lifecycle lock,
// held across each load, makes one worker wait for the other: both load, and
// exactly one reports the wait.

#include "e2e/faults/FaultSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

namespace tes::e2e::faults
{
namespace
{
constexpr int kConstructMs = 1500;
const juce::String kWaitTail = " ms for the plugin lifecycle lock (another process was loading or unloading this plugin)";

// "load: waited <ms> ms ..." -> ms, or -1.
double waitedMs (const juce::String& line)
{
    const juce::String head = "load: waited ";
    if (! line.startsWith (head) || ! line.endsWith (kWaitTail))
        return -1.0;
    return line.substring (head.length(), line.length() - kWaitTail.length()).getDoubleValue();
}

// "  -> createPluginInstance took <ms> ms" -> ms, or -1.
double creationMs (const std::vector<juce::String>& lines)
{
    const juce::String head = "  -> createPluginInstance took ";
    for (const auto& l : lines)
        if (l.startsWith (head) && l.endsWith (" ms"))
            return l.substring (head.length(), l.length() - 3).getDoubleValue();
    return -1.0;
}

// Two processes of one user share a lock folder: here both workers get the
// same runtime folder, though their HOMEs differ.
struct Worker
{
    Worker (const char* tag, const PrivateHome& runtime) : home (tag)
    {
        control = home.path() / "tpf-control.txt";
        setControl ("");
        auto o = faultLaunchOptions (home, { { "TPF_CONTROL_FILE", control.string() },
                                             { "XDG_RUNTIME_DIR", runtime.path().string() } });
        w = startWorker (o);
    }
    void setControl (const std::string& text) { std::ofstream (control, std::ios::trunc) << text; }

    PrivateHome home;
    fs::path control;
    std::unique_ptr<WorkerProcess> w;
};

class TwoWorkers : public ::testing::TestWithParam<Format>
{
};
} // namespace

TEST_P (TwoWorkers, LoadingTheSamePluginAtOnceAreSerialisedByTheLifecycleLock)
{
    PrivateHome runtime ("lock-run");
    fs::permissions (runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    Worker a ("lock-a", runtime), b ("lock-b", runtime);
    ASSERT_TRUE (a.w && b.w);
    const auto plugin = privatePluginLink (a.home, GetParam());

    // The description once, from a quick instance; the loads then build only
    // the real, slow one.
    ASSERT_TRUE (a.w->send (encodeScanPlugin (plugin)));
    auto scan = a.w->waitFor (MsgType::ScanResult, kReplyMs);
    ASSERT_TRUE (scan);
    const auto xmls = decodeScanResult (scan->data)->descriptionXmls;
    ASSERT_EQ (xmls.size(), 1u);

    const auto slow = "TPF_SLEEP=ctor:" + std::to_string (kConstructMs) + "\n";
    a.setControl (slow);
    b.setControl (slow);
    const auto aFrom = a.w->logCount(), bFrom = b.w->logCount();
    // The second request goes once the first load has begun (it takes the
    // lock at once), so that it certainly comes while the first is building.
    ASSERT_TRUE (a.w->send (encodeLoadPlugin (plugin, xmls.front())));
    ASSERT_TRUE (a.w->waitForLog ("loadPlugin: " + juce::String (plugin), kReplyMs, aFrom));
    ASSERT_TRUE (b.w->send (encodeLoadPlugin (plugin, xmls.front())));

    auto linesOf = [] (Worker& x, std::size_t from) {
        const auto all = x.w->logs();
        return std::vector<juce::String> (all.begin() + (std::ptrdiff_t) from, all.end());
    };
    auto ra = a.w->waitFor (MsgType::LoadResult, kReplyMs);
    auto rb = b.w->waitFor (MsgType::LoadResult, kReplyMs);
    ASSERT_TRUE (ra && rb);
    EXPECT_TRUE (decodeLoadResult (ra->data)->ok) << decodeLoadResult (ra->data)->error;
    EXPECT_TRUE (decodeLoadResult (rb->data)->ok) << decodeLoadResult (rb->data)->error;
    const auto la = linesOf (a, aFrom), lb = linesOf (b, bFrom);

    std::vector<double> waits;
    int waiter = -1;
    for (int i = 0; i < 2; ++i)
        for (const auto& l : (i == 0 ? la : lb))
            if (l.startsWith ("load: "))
            {
                waits.push_back (waitedMs (l));
                waiter = i;
                EXPECT_GE (waitedMs (l), 0.0) << "not the waited line: " << l;
            }
    ASSERT_EQ (waits.size(), 1u) << "exactly one of the two loads waits for the other";
    const auto& waiterLines = waiter == 0 ? la : lb;
    const auto& holderLines = waiter == 0 ? lb : la;
    std::cout << "[ measured ] the second load waited " << waits[0] << " ms; creation took " << creationMs (holderLines)
              << " ms and " << creationMs (waiterLines) << " ms\n";

    // It waited for most of the other's construction, then built its own.
    EXPECT_GE (waits[0], kConstructMs / 3.0);
    EXPECT_LT (waits[0], kConstructMs + 10000.0);
    EXPECT_GE (creationMs (holderLines), kConstructMs - 50.0);
    EXPECT_GE (creationMs (waiterLines), waits[0] + kConstructMs - 50.0);

    // Both instances work.
    for (auto* x : { &a, &b })
    {
        ASSERT_TRUE (x->w->send (encodePrepare (48000.0, 64, 2)));
        auto p = x->w->waitFor (MsgType::PrepareResult, kReplyMs);
        ASSERT_TRUE (p && decodePrepareResult (p->data)->ok);
        juce::AudioBuffer<float> in (2, 64);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                in.setSample (ch, i, (float) (ch * 64 + i + 1) / 256.0f);
        ASSERT_TRUE (x->w->send (encodeProcessBlock (5, in)));
        auto m = x->w->waitFor (MsgType::ProcessResult, kReplyMs);
        ASSERT_TRUE (m);
        const auto r = decodeProcessResult (m->data);
        ASSERT_EQ (r->audio.getNumChannels(), 2);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ (r->audio.getSample (ch, i), in.getSample (ch, i) * 0.5f);
    }
}

INSTANTIATE_TEST_SUITE_P (Faults, TwoWorkers, ::testing::Values (Format::vst3, Format::vst2),
                          [] (const auto& info) { return std::string (formatName (info.param)); });
} // namespace tes::e2e::faults
