#pragma once

// Reading a file from the settings folder (or another folder the user
// controls) without trusting what is there: a FIFO would block the reading
// thread in open() or read(), a device such as /dev/zero never ends, and a
// huge file would be held whole in memory. Only juce_core: no GUI, no worker.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tes::settingsfile
{
using Log = std::function<void (const juce::String&)>;

// Bounds that fit what each file holds.
constexpr std::size_t kSmallFileBytes = 4096;       // one word or number, four numbers
constexpr std::size_t kFlagFileBytes = 64 * 1024;   // developer-flag words
constexpr std::size_t kListFileBytes = 1024 * 1024; // overrides, colour and design lines

// The file's bytes: opened without blocking and without following into a
// FIFO's writer, read only when it is a regular file (after symlinks), and
// only when it holds at most maxBytes. Nothing when the file is missing,
// a folder or unreadable (silently), or when it is refused for its type or
// its size (one line through log, when given).
std::optional<std::string> readBytes (const juce::File& file, std::size_t maxBytes, const Log& log);

// The same as text without a leading byte-order mark, malformed UTF-8
// replaced (tes::sbx::utf8Text).
std::optional<juce::String> readText (const juce::File& file, std::size_t maxBytes, const Log& log);

// A child of parent named exactly name: juce::File::getChildFile reads a
// leading "~" as a home folder, which a name taken from a plugin, a message
// or a file must never be.
juce::File childNamed (const juce::File& parent, const juce::String& name);

// A log sink writing to the application log.
Log appLog();
} // namespace tes::settingsfile
