#pragma once

// Readers for the files a worker leaves in its log folder.

#include <filesystem>
#include <string>
#include <vector>

namespace tes::e2e
{
namespace fs = std::filesystem;

inline constexpr const char* kWorkerLogFirstLine = "=== PluginHost worker started ===";

struct LogFileLine
{
    std::string text;   // without the line end
    std::string ending; // "\r\n", "\n" or "" (the file ends without one)
};

std::string readFileBytes (const fs::path& file);
std::vector<LogFileLine> splitLogLines (const std::string& bytes);

// "HH:MM:SS " at the start, with hours 00-23 and minutes and seconds 00-59
// (sub-step lines follow it with their own "  -> " indent).
bool startsWithTimeOfDay (const std::string& text);

std::size_t countLinesContaining (const std::vector<LogFileLine>& lines, const std::string& needle);

// Polls the file until it contains needle; its last content either way.
std::string waitForFileContaining (const fs::path& file, const std::string& needle, int timeoutMs, bool* found = nullptr);

// Checks the worker log layout: the fixed first line, then lines that each
// begin with the time of day and end in CR LF. With watchdogTail the last line
// is instead the parent watchdog's line, without time stamp, ending in LF only.
// Empty when every rule holds, else a description of the first fault.
std::string checkWorkerLogFormat (const std::string& bytes, bool watchdogTail);
} // namespace tes::e2e
