#pragma once

// The checks of tessivar-sbx validate. Each runs against a plugin type in a
// worker of its own, so that a crash or a hang fails only that check.

#include "cli/SessionSetup.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace tes::cli
{
enum class Verdict
{
    pass,
    fail,
    skip
};

const char* verdictName (Verdict v);

struct CheckResult
{
    juce::String name;
    Verdict verdict = Verdict::pass;
    juce::String reason;
    juce::String crashReport;
    juce::String logs; // the worker's log files, kept when the check failed
    double seconds = 0.0;
};

// What every check of one plugin type knows before it starts.
struct CheckSubject
{
    PluginTarget target;           // plugin file, type index, worker, time-out per answer
    juce::String descriptionXml;   // from the scan
    juce::String format;           // "VST3" or "VST"
    bool isInstrument = false;
    bool keepLogs = false;         // also the logs of workers whose check passed
    int declaredIns = 0, declaredOuts = 0;
};

struct CheckDef
{
    const char* name;
    int level; // the lowest --level that runs it
    const char* what;
};

// Every check, in the order they run.
const std::vector<CheckDef>& allChecks();

// Runs one check in a fresh worker (the load check scans the file itself).
CheckResult runCheck (const CheckDef& check, const CheckSubject& subject, int level);
} // namespace tes::cli
