#include "support/SanitizerReports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace tes::e2e
{
namespace fs = std::filesystem;

namespace
{
// A report longer than this is cut: the start says what and where.
constexpr std::size_t kMostReportBytes = 256 * 1024;

fs::path makeReportFolder()
{
    const char* tmp = std::getenv ("TMPDIR");
    auto pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/tes-sanitizer-reports-XXXXXX";
    std::vector<char> buf (pattern.begin(), pattern.end());
    buf.push_back (0);
    if (::mkdtemp (buf.data()) == nullptr)
        return {};
    const fs::path folder (buf.data());

    // Appended, so that it wins over a log_path given before; the rest of
    // each variable (suppressions, halting) is kept. The sanitizers split
    // options at ':', which a folder under /tmp does not hold.
    const auto prefix = (folder / "report").string();
    for (const char* name : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS" })
    {
        const char* old = std::getenv (name);
        std::string value = old != nullptr ? old : "";
        if (! value.empty())
            value += ":";
        value += "log_path=" + prefix;
        ::setenv (name, value.c_str(), 1);
    }
    return folder;
}

std::string readReport (const fs::path& file)
{
    std::ifstream in (file, std::ios::binary);
    std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (text.size() > kMostReportBytes)
        text = text.substr (0, kMostReportBytes) + "\n[... cut at " + std::to_string (kMostReportBytes) + " bytes]\n";
    return text;
}

void failForReports (const char* when)
{
    for (const auto& report : takeSanitizerReports())
        ADD_FAILURE() << "a process this test started wrote a sanitizer report " << when << ":\n" << report;
}

// After each test, the reports its processes wrote fail it.
class ReportListener : public ::testing::EmptyTestEventListener
{
    void OnTestEnd (const ::testing::TestInfo&) override { failForReports ("(it is shown whole below)"); }
};

// Reports that come after the last test (a process that outlived it) fail
// the run; the folder goes with them.
class ReportEnvironment : public ::testing::Environment
{
    void TearDown() override
    {
        failForReports ("after the last test ended");
        std::error_code ec;
        if (! sanitizerReportFolder().empty())
            fs::remove (sanitizerReportFolder(), ec);
    }
};

// Set up before main, while the process has only one thread: setenv must
// not race with another thread's getenv.
[[maybe_unused]] const bool registered = [] {
    sanitizerReportFolder();
    ::testing::UnitTest::GetInstance()->listeners().Append (new ReportListener());
    ::testing::AddGlobalTestEnvironment (new ReportEnvironment());
    return true;
}();
} // namespace

const fs::path& sanitizerReportFolder()
{
    static const fs::path folder = makeReportFolder();
    return folder;
}

std::vector<fs::path> sanitizerReportFiles()
{
    std::vector<fs::path> found;
    std::error_code ec;
    if (sanitizerReportFolder().empty())
        return found;
    for (const auto& e : fs::directory_iterator (sanitizerReportFolder(), ec))
        if (e.is_regular_file())
            found.push_back (e.path());
    std::sort (found.begin(), found.end());
    return found;
}

std::vector<std::string> takeSanitizerReports()
{
    std::vector<std::string> reports;
    for (const auto& file : sanitizerReportFiles())
    {
        reports.push_back ("--- " + file.filename().string() + " ---\n" + readReport (file));
        std::error_code ec;
        fs::remove (file, ec);
    }
    return reports;
}
} // namespace tes::e2e
