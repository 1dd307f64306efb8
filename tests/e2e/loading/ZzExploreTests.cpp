/*
 * Prints, rather than checks, how one worker answers scans and loads while the contents of a
 * control file change; the only assertion is that the worker starts. The scans run first, with
 * that file empty, and the VST3 description they return is reused by later loads.
 */
#include "e2e/loading/LoadingSupport.h"
#include <iostream>
namespace tes::e2e::loading {
static void dump (const StepReply& l) {
    for (auto& x : l.logs) std::cout << "LOG " << x << "\n";
    for (auto& m : l.before) std::cout << "MSG " << describe (m.data) << "\n";
    // A reply without a result also takes the scan branch.
    if (l.result && l.result->is (MsgType::LoadResult)) {
    auto lr = loadResultOf (l);
    std::cout << "RESULT " << lr.ok << " [" << lr.pluginName << "] [" << lr.error << "]\n"; }
    else std::cout << "SCAN " << scanTextsOf (l).size() << "\n";
}
static void maps (WorkerProcess& w) {
    auto m = tes::e2e::readFileBytes ("/proc/" + std::to_string (w.pid()) + "/maps");
    // A substring match anywhere in the map text counts, printed as 1 or 0.
    for (auto n : { "TesTestPlugin", "TesShell", "MVerb" }) std::cout << n << " mapped " << (m.find (n) != std::string::npos) << "\n";
}
TEST (ZzExplore, Print)
{
    PrivateHome home;
    auto control = home.path() / "control.txt";
    writeTextFile (control, "");
    auto w = startLoadingWorker (home, { { "TPF_LOG", (home.path() / "events.txt").string() }, { "TPF_CONTROL_FILE", control.string() } });
    ASSERT_TRUE (w);
    maps (*w);
    auto vst2 = scanDescriptions (*w, vst2Plugin());
    maps (*w);
    auto vst3 = scanDescriptions (*w, vst3Bundle());
    maps (*w);
    auto shell = scanDescriptions (*w, shellPlugin());
    maps (*w);
    writeTextFile (control, "TPF_THROW=ctor\n");
    // Needs the earlier VST3 scan to have returned at least one description.
    dump (load (*w, vst3Bundle(), vst3[0]));
    dump (load (*w, vst3Bundle()));
    dump (scan (*w, vst3Bundle()));
    dump (scan (*w, vst2Plugin()));
    writeTextFile (control, "TPF_THROW=ctor:other\n");
    dump (load (*w, vst3Bundle(), vst3[0]));
    // Restores the contents the first scans ran with, for comparison.
    writeTextFile (control, "");
    dump (load (*w, vst3Bundle(), vst3[0]));
    std::cout << "running " << w->isRunning() << "\n";
    std::cout << tes::e2e::readFileBytes (home.path() / "events.txt");
}
}
