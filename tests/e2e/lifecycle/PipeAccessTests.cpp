// The FIFO pair is this user's alone: the coordinator library makes it 0600
// whatever the umask, and the worker refuses a pair owned by another user
// and closes its own pair to group and others before it joins.

#include "coordinator/WorkerProcess.h"
#include "support/PrivateHome.h"
#include "support/WorkerHarness.h"
#include "support/WorkerLog.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tes::e2e
{
using namespace tes::coord;

namespace
{
// Masking with 07777 drops the file-type bits, so a FIFO made 0600 compares equal to 0600. A
// failed stat gives 0, which no 0600 check accepts, so a missing FIFO fails the test.
mode_t modeOf (const juce::String& path)
{
    struct stat st {};
    return ::stat (path.toRawUTF8(), &st) == 0 ? (st.st_mode & 07777) : (mode_t) 0;
}

// chown needs only a number, so 65534 serves where the password database has no such entry.
uid_t nobody()
{
    const passwd* pw = ::getpwnam ("nobody");
    return pw != nullptr ? pw->pw_uid : (uid_t) 65534;
}

struct PipeCase
{
    const char* name;
    mode_t umaskAtLaunch;
    mode_t widenTo;     // 0: the pair as the library made it
    bool inOwnedByNobody;
    bool outOwnedByNobody;
    bool joins;
    const char* line;   // a line the worker log must hold ("" for none)
};

class PipeAccess : public ::testing::TestWithParam<PipeCase>
{
};

TEST_P (PipeAccess, OnlyThisUsersPairIsJoined)
{
    const auto& c = GetParam();
    // Checked before anything is launched, so a run without root skips only the two ownership
    // cases.
    if ((c.inOwnedByNobody || c.outOwnedByNobody) && ::geteuid() != 0)
        GTEST_SKIP() << "handing a FIFO to another user needs root";

    PrivateHome home ("pipes");
    auto options = workerLaunchOptions (home);
    mode_t madeIn = 0, madeOut = 0;
    // The hook works on the finished pair before the worker process exists. It writes to this
    // test's locals by reference, and an ASSERT in it leaves only the lambda, not the test.
    options.beforeSpawn = [&] (const juce::String& in, const juce::String& out)
    {
        // Read before the chmod below, or the widened cases would record 0644 or 0666 instead of
        // the mode the library chose.
        madeIn = modeOf (in);
        madeOut = modeOf (out);
        for (const auto& path : { in, out })
            if (c.widenTo != 0)
                ASSERT_EQ (::chmod (path.toRawUTF8(), c.widenTo), 0);
        // A group of -1 leaves the group as it is, so only the owner changes.
        if (c.inOwnedByNobody)
            ASSERT_EQ (::chown (in.toRawUTF8(), nobody(), (gid_t) -1), 0);
        if (c.outOwnedByNobody)
            ASSERT_EQ (::chown (out.toRawUTF8(), nobody(), (gid_t) -1), 0);
    };

    WorkerProcess w;
    // The umask belongs to the whole process. It is put back before the ASSERT on the launch,
    // since a failure there returns at once and would leave it set for later tests.
    const mode_t saved = ::umask (c.umaskAtLaunch);
    const bool launched = w.launch (options);
    ::umask (saved);
    ASSERT_TRUE (launched) << w.lastError();
    // Both start at 0, so this also fails if the hook never ran.
    EXPECT_EQ (madeIn, 0600u);
    EXPECT_EQ (madeOut, 0600u);

    if (c.joins)
    {
        ASSERT_TRUE (w.handshake (15000)) << w.lastError();
        ASSERT_TRUE (w.send (encodePing()));
        EXPECT_TRUE (w.waitFor (MsgType::Pong, 5000));
        // In the widened cases this shows the worker's own tightening, for example 0644 back to
        // 0600.
        EXPECT_EQ (modeOf (w.fifoPath (true)), 0600u);
        EXPECT_EQ (modeOf (w.fifoPath (false)), 0600u);
    }
    else
    {
        // Not a byte from the worker: it never opened its ends.
        EXPECT_FALSE (w.sendStart (3000));
        auto status = w.waitForExit (20000);
        ASSERT_TRUE (status.has_value()) << "the worker did not quit";
        EXPECT_EQ (w.stats().bytesReceived, 0u);
    }

    const auto log = readFileBytes (onlyWorkerLog (home));
    if (c.line[0] != 0)
        EXPECT_NE (log.find (c.line), std::string::npos) << log;
    else
        EXPECT_EQ (log.find ("pipe "), std::string::npos) << log;
    // Comparing with joins checks both ways: the line must be there after a join and absent after
    // a refusal.
    EXPECT_EQ (log.find ("connected to coordinator") != std::string::npos, c.joins) << log;
}

// The ownership fragments stop before the user id, which differs between systems, and their _in or
// _out tells which FIFO was refused.
INSTANTIATE_TEST_SUITE_P (Pairs, PipeAccess, ::testing::Values (
    PipeCase { "AsMade", 022, 0, false, false, true, "" },
    PipeCase { "AsMadeUnderAnOpenUmask", 0, 0, false, false, true, "" },
    PipeCase { "Widened0644", 022, 0644, false, false, true, "was open to other users (mode 0644): made 0600" },
    PipeCase { "Widened0666", 022, 0666, false, false, true, "was open to other users (mode 0666): made 0600" },
    PipeCase { "ReadSideOfAnotherUser", 022, 0, true, false, false, "_in is owned by user " },
    PipeCase { "WriteSideOfAnotherUser", 022, 0, false, true, false, "_out is owned by user " }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace tes::e2e
