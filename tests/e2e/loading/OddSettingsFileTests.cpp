// Settings files that are FIFOs or devices, through the real worker: the
// flag file read at start-up and the overrides read by the first load. A
// FIFO would block the worker in open() (no Hello, no LoadResult), a link to
// /dev/zero would be read until the memory is gone; each is refused with one
// line in the application log and reads as no file.

#include "e2e/loading/LoadingSupport.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tes::e2e::loading
{
namespace
{
struct OddKind
{
    const char* name;
    bool fifo;
    const char* refusal;
};

void PrintTo (const OddKind& k, std::ostream* os) { *os << k.name; }

void makeOdd (const OddKind& kind, const fs::path& at)
{
    fs::create_directories (at.parent_path());
    ASSERT_EQ (kind.fifo ? ::mkfifo (at.c_str(), 0644) : ::symlink ("/dev/zero", at.c_str()), 0) << at;
}

// The application log's text once it holds the needle (or after the wait).
std::string appLogContaining (const PrivateHome& home, const std::string& needle, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    std::string all;
    do
    {
        all.clear();
        for (const auto& f : home.logFiles ("Tessivar_"))
            all += readFileBytes (f);
        if (all.find (needle) != std::string::npos)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    } while (std::chrono::steady_clock::now() < end);
    return all;
}

std::string refusalLine (const fs::path& file, const OddKind& kind)
{
    return "[Settings] " + file.string() + " not read: " + kind.refusal + ", only regular files are read";
}

class OddSettingsFile : public ::testing::TestWithParam<OddKind> {};

TEST_P (OddSettingsFile, FlagFileGivesNoWordsAndTheWorkerSaysHello)
{
    PrivateHome home;
    const auto file = home.settingsDir() / "dev-flags.txt";
    makeOdd (GetParam(), file);

    auto w = startLoadingWorker (home, { { "TES_DEV_FLAGS", "lab" } });
    ASSERT_TRUE (w) << "no Hello with " << GetParam().name << " as the flag file";

    const auto log = appLogContaining (home, refusalLine (file, GetParam()));
    EXPECT_NE (log.find (refusalLine (file, GetParam())), std::string::npos) << log;
    EXPECT_NE (log.find ("[DevFlags] on: lab (" + file.string() + " or TES_DEV_FLAGS)"), std::string::npos) << log;
}

TEST_P (OddSettingsFile, OverridesFileOptsNothingOutAndTheLoadIsAnswered)
{
    PrivateHome home;
    const auto file = home.settingsDir() / "plugin-sandbox-overrides.txt";
    makeOdd (GetParam(), file);
    auto w = startLoadingWorker (home);
    ASSERT_TRUE (w);

    const auto reply = request (*w, encodeLoadPlugin (privateLink (home, vst2Plugin(), "TesTestPlugin.so")), MsgType::LoadResult);
    ASSERT_TRUE (reply.result) << "no LoadResult with " << GetParam().name << " as the overrides file";
    const auto result = decodeLoadResult (reply.result->data);
    ASSERT_TRUE (result);
    EXPECT_TRUE (result->ok) << result->error;

    const auto log = appLogContaining (home, refusalLine (file, GetParam()));
    EXPECT_NE (log.find (refusalLine (file, GetParam())), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P (Kinds, OddSettingsFile, ::testing::Values (
    OddKind { "Fifo", true, "a FIFO" },
    OddKind { "LinkToDevZero", false, "a character device" }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace tes::e2e::loading
