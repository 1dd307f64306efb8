/*
 * Reads files under a size bound and refuses whatever is not a regular file. readBytes() opens the
 * path once, then checks and reads through that same descriptor, so the file that was checked is
 * the file that is read, even if the path changes meanwhile. readText() adds the decoding on top.
 * Failures come back as an empty optional; only a wrong type or an excess size also produces a log
 * line, through refuse().
 */
#include "app/SettingsFile.h"

#include "diagnostics/TessivarLogger.h"
#include "protocol/Utf8.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tes::settingsfile
{
namespace
{
const char* kindOf (mode_t mode)
{
    if (S_ISFIFO (mode))
        return "a FIFO";
    if (S_ISCHR (mode))
        return "a character device";
    if (S_ISBLK (mode))
        return "a block device";
    if (S_ISSOCK (mode))
        return "a socket";
    if (S_ISDIR (mode))
        return "a folder";
    return "not a regular file";
}

void refuse (const Log& log, const juce::File& file, const juce::String& why)
{
    if (log)
        log ("[Settings] " + file.getFullPathName() + " not read: " + why);
}

// Closes the descriptor on each early return of readBytes(); not copyable, since two owners would
// close the same number twice.
struct Fd
{
    explicit Fd (int f) : fd (f) {}
    ~Fd() { if (fd >= 0) ::close (fd); }
    Fd (const Fd&) = delete;
    Fd& operator= (const Fd&) = delete;
    int fd;
};
} // namespace

std::optional<std::string> readBytes (const juce::File& file, std::size_t maxBytes, const Log& log)
{
    if (file == juce::File())
        return std::nullopt;

    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    Fd f (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (f.fd < 0)
        return std::nullopt; // missing or unreadable: reads as empty, as it always has

    struct stat st {};
    if (::fstat (f.fd, &st) != 0)
        return std::nullopt;
    // open() for reading succeeds on a folder, so folders are sorted out here, without a log line.
    if (S_ISDIR (st.st_mode))
        return std::nullopt;
    if (! S_ISREG (st.st_mode))
    {
        refuse (log, file, juce::String (kindOf (st.st_mode)) + ", only regular files are read");
        return std::nullopt;
    }

    const auto tooLarge = [&]
    {
        refuse (log, file, "larger than " + juce::String ((juce::int64) maxBytes) + " bytes");
        return std::nullopt;
    };
    if (st.st_size > 0 && (std::uint64_t) st.st_size > (std::uint64_t) maxBytes)
        return tooLarge();

    // The size is only a hint (a file may grow while read, /proc reports 0):
    // the read itself stops one byte past the bound.
    std::string bytes;
    // One byte more than the reported size lets the end show without growing: a 100-byte file gets
    // 101, and the read after the last byte returns 0.
    bytes.resize (std::min<std::size_t> (st.st_size > 0 ? (std::size_t) st.st_size + 1 : 4096, maxBytes + 1));
    std::size_t used = 0;
    for (;;)
    {
        if (used == bytes.size())
        {
            if (used > maxBytes)
                return tooLarge();
            // Reached only while used is at most maxBytes, so the buffer grows by at least one
            // byte and read() is not asked for 0 bytes, which would look like the end.
            bytes.resize (std::min (bytes.size() * 2, maxBytes + 1));
        }
        const auto n = ::read (f.fd, bytes.data() + used, bytes.size() - used);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        used += (std::size_t) n;
    }
    if (used > maxBytes)
        return tooLarge();
    bytes.resize (used);
    return bytes;
}

std::optional<juce::String> readText (const juce::File& file, std::size_t maxBytes, const Log& log)
{
    auto bytes = readBytes (file, maxBytes, log);
    if (! bytes)
        return std::nullopt;
    // Editors save UTF-8 with a byte-order mark now and then.
    const std::size_t skip = bytes->rfind ("\xef\xbb\xbf", 0) == 0 ? 3 : 0;
    return tes::sbx::utf8Text (bytes->data() + skip, bytes->size() - skip);
}

juce::File childNamed (const juce::File& parent, const juce::String& name)
{
    // Joined as text before juce::File parses it, so a leading "~" in name lands inside the path.
    return juce::File (parent.getFullPathName() + juce::File::getSeparatorString() + name);
}

Log appLog()
{
    return [] (const juce::String& line) { TessivarLogger::getInstance().log (line); };
}
} // namespace tes::settingsfile
