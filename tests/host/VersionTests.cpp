// A worker of another version is refused at launch: one that does not take
// the handshake argument (it ends, or never joins the pipe) and one whose
// Hello carries another seal version. The fake worker is this test program
// itself, started with TES_FAKE_WORKER set: it acts before main().

#include "host/HostSupport.h"

#include "protocol/Seal.h"
#include "protocol/WireConstants.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tes::host_tests
{
namespace
{
void putLe32 (std::vector<std::uint8_t>& v, std::uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back ((std::uint8_t) (x >> (8 * i)));
}

std::vector<std::uint8_t> frame (const std::vector<std::uint8_t>& body)
{
    std::vector<std::uint8_t> f;
    putLe32 (f, tes::sbx::kFrameMagic);
    putLe32 (f, (std::uint32_t) body.size());
    f.insert (f.end(), body.begin(), body.end());
    return f;
}

// Joins the pipe as JUCE's worker side does, then says Hello with the seal
// version given, and waits to be ended.
[[noreturn]] void fakeWorker (int sealVersion)
{
    std::ifstream cmd ("/proc/self/cmdline");
    std::string all ((std::istreambuf_iterator<char> (cmd)), {});
    const auto at = all.find (":p");
    if (at == std::string::npos)
        _exit (2);
    const auto name = all.substr (at + 1, 17);
    const int out = ::open (("/tmp/" + name + "_in").c_str(), O_WRONLY);
    if (out < 0)
        _exit (3);
    const auto ping = frame ({ '_', '_', 'i', 'p', 'c', '_', 'p', '_' });
    [[maybe_unused]] auto n = ::write (out, ping.data(), ping.size());
    ::usleep (200 * 1000);
    std::vector<std::uint8_t> hello { 142 };
    putLe32 (hello, (std::uint32_t) ::getpid());
    hello.insert (hello.end(), name.begin(), name.end());
    hello.push_back (0);
    const auto hash = tes::sbx::sealHash (hello.data(), hello.size());
    putLe32 (hello, (std::uint32_t) tes::sbx::kSealMagic);
    putLe32 (hello, (std::uint32_t) sealVersion);
    putLe32 (hello, (std::uint32_t) hash);
    const auto f = frame (hello);
    n = ::write (out, f.data(), f.size());
    ::sleep (30);
    _exit (0);
}

const bool actingAsFakeWorker = []
{
    if (const char* v = std::getenv ("TES_FAKE_WORKER"); v != nullptr)
        fakeWorker (std::atoi (v));
    return false;
}();

std::string script (const e2e::PrivateHome& home, const std::string& name, const std::string& body)
{
    const auto p = home.path() / name;
    std::ofstream (p) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions (p, std::filesystem::perms::owner_all);
    return p.string();
}

TEST (HostVersions, AWorkerOfAnotherVersionIsRefusedWithAClearMessage)
{
    e2e::PrivateHome home ("versions");
    std::string self (4096, '\0');
    self.resize ((std::size_t) std::max<ssize_t> (0, ::readlink ("/proc/self/exe", self.data(), self.size())));

    struct Case
    {
        const char* what;
        std::string worker;
        std::map<std::string, std::string> env;
        const char* says;
    };
    const Case cases[] = {
        { "ends at once", script (home, "ends.sh", "exit 3"), {}, "exited with status 3" },
        { "never joins", script (home, "sleeps.sh", "exec sleep 30"), {}, "never joined the pipe" },
        { "seal version 1", self, { { "TES_FAKE_WORKER", "1" } }, "seal version 1" },
        { "seal version 3", self, { { "TES_FAKE_WORKER", "3" } }, "seal version 3" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        tessivar::LaunchOptions o;
        o.workerPath = c.worker;
        o.environment = c.env;
        o.handshakeTimeout = std::chrono::milliseconds (1500);
        tessivar::RemotePlugin p (o);
        const auto t0 = std::chrono::steady_clock::now();
        const auto s = p.launch();
        ASSERT_FALSE (s);
        EXPECT_EQ (s.error().code, tessivar::ErrorCode::protocolMismatch);
        EXPECT_NE (s.error().message.find (c.worker), std::string::npos) << s.error().message;
        EXPECT_NE (s.error().message.find (c.says), std::string::npos) << s.error().message;
        EXPECT_FALSE (p.isRunning());
        EXPECT_LT (std::chrono::steady_clock::now() - t0, 10s);
    }

    // The real worker of this build speaks it.
    tessivar::LaunchOptions o;
    o.workerPath = e2e::workerPath();
    o.home = home.path().string();
    tessivar::RemotePlugin real (o);
    EXPECT_TRUE (real.launch());
}
} // namespace
} // namespace tes::host_tests
