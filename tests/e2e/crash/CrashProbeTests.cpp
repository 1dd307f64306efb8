#include "e2e/crash/CrashTestSupport.h"
#include <gtest/gtest.h>
using namespace tes::crashtest;
TEST (CrashProbeDraft, NullWrite)
{
    PrivateHome home;
    auto r = runProcess ({ TES_CRASH_PROBE_PATH, "null-write" }, { { "HOME", home.path.string() } });
    std::printf ("status=%d sig=%d\nOUT:\n%s\nERR:\n%s\n", r.status, r.termSignal(), r.out.c_str(), r.err.c_str());
}
