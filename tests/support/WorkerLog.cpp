/*
 * Reads a log file as raw bytes, cuts it into lines that remember their own line end, and checks
 * the layout of the result. File access goes through readFileBytes, which the polling wait calls
 * again on each round; the other functions work on bytes or lines already in memory. Reading in
 * binary matters because the difference between CR LF and a bare LF is part of what is checked.
 */
#include "support/WorkerLog.h"

#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace tes::e2e
{
std::string readFileBytes (const fs::path& file)
{
    // A file that cannot be opened gives an empty string, not an error, so polling can begin
    // before the file exists.
    std::ifstream in (file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<LogFileLine> splitLogLines (const std::string& bytes)
{
    std::vector<LogFileLine> lines;
    std::size_t pos = 0;
    while (pos < bytes.size())
    {
        const auto lf = bytes.find ('\n', pos);
        if (lf == std::string::npos)
        {
            // A rest without LF becomes a line with an empty ending. A file that ends in LF gets
            // no extra empty line, as pos then equals the size.
            lines.push_back ({ bytes.substr (pos), "" });
            break;
        }
        // lf > pos keeps an empty line from looking back into the line before it, or before index
        // 0.
        const bool cr = lf > pos && bytes[lf - 1] == '\r';
        // One CR at most belongs to the ending: "a\r\r\n" leaves the text "a\r", which the format
        // check then reports as a stray CR.
        lines.push_back ({ bytes.substr (pos, lf - pos - (cr ? 1 : 0)), cr ? "\r\n" : "\n" });
        pos = lf + 1;
    }
    return lines;
}

bool startsWithTimeOfDay (const std::string& t)
{
    const auto digits = [&t] (std::size_t i, int max) {
        return std::isdigit ((unsigned char) t[i]) && std::isdigit ((unsigned char) t[i + 1])
               && (t[i] - '0') * 10 + (t[i + 1] - '0') <= max;
    };
    // The size test has to come first, since the rest indexes up to t[8] unchecked.
    return t.size() >= 9 && digits (0, 23) && t[2] == ':' && digits (3, 59) && t[5] == ':' && digits (6, 59)
           && t[8] == ' ';
}

std::size_t countLinesContaining (const std::vector<LogFileLine>& lines, const std::string& needle)
{
    std::size_t n = 0;
    for (const auto& l : lines)
        if (l.text.find (needle) != std::string::npos)
            ++n;
    return n;
}

std::string waitForFileContaining (const fs::path& file, const std::string& needle, int timeoutMs, bool* found)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        auto bytes = readFileBytes (file);
        const bool ok = bytes.find (needle) != std::string::npos;
        // The deadline is tested after the read, so the file is read at least once even with a
        // timeout of 0.
        if (ok || std::chrono::steady_clock::now() >= end)
        {
            if (found != nullptr)
                *found = ok;
            return bytes;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

std::string checkWorkerLogFormat (const std::string& bytes, bool watchdogTail)
{
    const auto lines = splitLogLines (bytes);
    if (lines.empty())
        return "the log is empty";
    if (lines[0].text != kWorkerLogFirstLine || lines[0].ending != "\r\n")
        return "first line is \"" + lines[0].text + "\" (ending " + std::to_string (lines[0].ending.size()) + " bytes)";

    auto last = lines.size();
    if (watchdogTail)
    {
        const auto& tail = lines.back();
        // With fewer than two lines, the fixed first line would have to double as the watchdog's
        // line. rfind with position 0 is a prefix test.
        if (lines.size() < 2 || tail.text.rfind ("parent watchdog: the DAW (pid ", 0) != 0 || tail.ending != "\n")
            return "the last line is not the watchdog's LF-only line: \"" + tail.text + "\"";
        // Keeps the loop below from asking the tail for a time of day and CR LF.
        --last;
    }

    for (std::size_t i = 1; i < last; ++i)
    {
        const auto& l = lines[i];
        if (! startsWithTimeOfDay (l.text))
            return "line " + std::to_string (i + 1) + " has no time of day: \"" + l.text + "\"";
        if (l.ending != "\r\n")
            return "line " + std::to_string (i + 1) + " does not end in CR LF: \"" + l.text + "\"";
        if (l.text.find ('\r') != std::string::npos)
            return "line " + std::to_string (i + 1) + " holds a stray CR: \"" + l.text + "\"";
    }
    return {};
}
} // namespace tes::e2e
