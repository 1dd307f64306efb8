#pragma once

// Sanitizer reports of the processes a test starts. In a sanitized build a
// worker (or a helper, or the command-line tool and its workers) that finds a
// race, a leak or a bad access writes a report and may end with the tool's
// own exit status; left in a stderr file that nobody reads, that report would
// only show as a puzzling exit or not at all.
//
// Before any test runs, every child is pointed at a reports folder of this
// test process (log_path in ASAN_OPTIONS, UBSAN_OPTIONS and TSAN_OPTIONS,
// which children inherit), and after each test a listener fails the test for
// every report that appeared meanwhile, with the report in the failure. This
// needs nothing from the test: every launcher inherits the environment.

#include <filesystem>
#include <string>
#include <vector>

namespace tes::e2e
{
// The folder the children's reports go to ("" in a process where setting it
// up failed).
const std::filesystem::path& sanitizerReportFolder();

// The report files in that folder, sorted by name.
std::vector<std::filesystem::path> sanitizerReportFiles();

// Reads and removes the report files that are there now; each text begins
// with a line naming its file (the process id is its extension).
std::vector<std::string> takeSanitizerReports();
} // namespace tes::e2e
