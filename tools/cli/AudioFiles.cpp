/*
 * Opens, measures and writes audio files through JUCE, with direct POSIX calls where the file's
 * name, header or durability matter. An output lives behind one descriptor: write adds samples,
 * close finishes the header and syncs, and commit gives the file its name or copies it to stdout.
 * A problem met on the way is kept as text and makes close and commit fail. For input,
 * openAudioFile vets the header and measureFile streams the samples in blocks through a
 * LevelMeter. Two more functions walk the chunks by hand, one to notice a file cut short, the
 * other to fill in sizes that a streaming writer left open.
 */
#include "cli/AudioFiles.h"

#include "cli/CliSupport.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tes::cli
{
juce::AudioFormatManager& audioFormats()
{
    // Registration sits in a constructor so that the static below runs it exactly once, even when
    // threads race to the first call.
    struct Registered
    {
        juce::AudioFormatManager manager;
        Registered() { manager.registerBasicFormats(); }
    };
    static Registered formats;
    return formats.manager;
}

std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = file.isDirectory() ? "is a folder" : "no such file";
        return nullptr;
    }
    if (! file.hasReadAccess())
    {
        error = "not readable (permission denied)";
        return nullptr;
    }
    std::unique_ptr<juce::AudioFormatReader> reader (audioFormats().createReaderFor (file));
    if (reader == nullptr)
    {
        error = "not a WAV, AIFF, FLAC or Ogg Vorbis file, or damaged";
        return nullptr;
    }
    // Callers size buffers by these numbers, so they are bounded first: 64 channels of 65536
    // floats in measureFile come to 16 MiB.
    if (reader->numChannels < 1 || reader->numChannels > 64 || reader->sampleRate < 1000.0 || reader->sampleRate > 768000.0
        || reader->lengthInSamples < 0)
    {
        error = "has an unusable header (" + juce::String ((int) reader->numChannels) + " channels at "
                + juce::String (reader->sampleRate) + " Hz)";
        return nullptr;
    }
    return reader;
}

juce::AudioFormat* outputFormatFor (const juce::File& file)
{
    auto* f = audioFormats().findFormatForFileExtension (file.getFileExtension());
    if (f == nullptr || ! f->canHandleFile (file))
        return nullptr;
    // Ogg Vorbis is registered for reading, so its extension finds a format too; this test by name
    // turns it away.
    const auto name = f->getFormatName();
    if (name.startsWithIgnoreCase ("WAV") || name.startsWithIgnoreCase ("AIFF") || name.startsWithIgnoreCase ("FLAC"))
        return f;
    return nullptr;
}

int defaultBitsFor (juce::AudioFormat& format)
{
    return format.getFormatName().startsWithIgnoreCase ("WAV") ? 32 : 24;
}

bool formatSupportsBits (juce::AudioFormat& format, int bits)
{
    return format.getPossibleBitDepths().contains (bits);
}

juce::String describeOutputFormat (juce::AudioFormat& format, int bits)
{
    // JUCE writes 32-bit WAV samples as floats and the smaller sizes as integers.
    const bool isFloat = bits == 32 && format.getFormatName().startsWithIgnoreCase ("WAV");
    return format.getFormatName() + ", " + juce::String (bits) + "-bit" + (isFloat ? " float" : "");
}

// ---------------------------------------------------------------------------

namespace
{
// JUCE's writers seek back to finish their headers, so the stream is a
// plain seekable file descriptor (owned by the AtomicAudioWriter).
class FdOutputStream final : public juce::OutputStream
{
public:
    // Destroying the stream leaves the descriptor open. The writer deletes its stream when it
    // finishes, and close still has to patch and sync the file after that.
    explicit FdOutputStream (int f) : fd (f) {}
    // Nothing is buffered here: write hands the bytes straight to the kernel.
    void flush() override {}
    bool setPosition (juce::int64 p) override
    {
        // The position moves only when the seek succeeded, so getPosition keeps agreeing with the
        // descriptor.
        if (::lseek (fd, (off_t) p, SEEK_SET) < 0)
            return false;
        position = p;
        return true;
    }
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t n) override
    {
        auto* p = static_cast<const char*> (data);
        // The kernel may take fewer bytes than offered, so the rest is offered again from where it
        // stopped; a call interrupted by a signal is simply repeated.
        while (n > 0)
        {
            const auto done = ::write (fd, p, n);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return false;
            p += done;
            n -= (size_t) done;
            position += done;
        }
        return true;
    }

private:
    int fd;
    juce::int64 position = 0;
};

// This link leads to the open file even when no folder lists it, which is what lets linkat name it
// and a reader open it.
std::string fdPath (int fd) { return "/proc/self/fd/" + std::to_string (fd); }

void removeTemporariesOfDeadRuns (const juce::File& folder, const std::string& base)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, juce::String (base) + "*.*", juce::File::findFiles, juce::File::FollowSymlinks::no))
    {
        // With the base ".mix.wav." an entry ".mix.wav.4711.Ab3dE9" leaves "4711.Ab3dE9", and so
        // the pid 4711.
        const auto rest = entry.getFile().getFileName().substring ((int) base.size());
        const auto pid = rest.upToFirstOccurrenceOf (".", false, false);
        struct stat st {};
        // An entry must pass every test before it may be deleted: a pid of at most nine digits,
        // which fits an int, that is not ours, and a regular file owned by this user. lstat looks
        // at a symbolic link itself, not at its target.
        if (pid.isEmpty() || ! pid.containsOnly ("0123456789") || pid.length() > 9 || pid.getIntValue() == (int) ::getpid()
            || ::lstat (entry.getFile().getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISREG (st.st_mode) || st.st_uid != ::getuid())
            continue;
        // Signal 0 delivers nothing and only asks whether the process exists. Failure with EPERM
        // means that it lives under another user, so ESRCH alone permits the deletion.
        if (::kill ((pid_t) pid.getIntValue(), 0) != 0 && errno == ESRCH)
            entry.getFile().deleteFile();
    }
}

// Reads at its own offset, so the copy starts at byte 0 wherever the writer left the descriptor,
// while the destination is written in sequence and may be a pipe.
bool copyAll (int from, int to)
{
    char buffer[1 << 16];
    for (off_t at = 0;;)
    {
        const auto got = ::pread (from, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        at += got;
        // A pipe may accept only part of a block; nothing more is read until the whole block has
        // gone out.
        for (ssize_t sent = 0; sent < got;)
        {
            const auto n = ::write (to, buffer + sent, (size_t) (got - sent));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            sent += n;
        }
    }
}
} // namespace

// A failure leaves writer null and the reason in problem, so callers have to ask ok() before they
// write.
AtomicAudioWriter::AtomicAudioWriter (const juce::File& t, double sampleRate, int channels, int bits, juce::AudioFormat* format,
                                      bool toStandardOutput, const juce::File& tempFolder)
    : target (t), toStdout (toStandardOutput), channelCount (channels), bitDepth (bits)
{
    if (format == nullptr)
        format = outputFormatFor (target);
    if (format == nullptr)
    {
        problem = "cannot write " + target.getFileName() + ": use .wav, .aif, .aiff or .flac";
        return;
    }
    isWav = format->getFormatName().startsWithIgnoreCase ("WAV");
    const auto folder = toStdout ? tempFolder : target.getParentDirectory();
    const auto folderPath = folder.getFullPathName().toStdString();
    // The variable counts by being set, whatever its value, and forces the named fallback.
    const bool namedOnly = std::getenv ("TES_SBX_NO_O_TMPFILE") != nullptr;
    fd = namedOnly ? -1 : ::open (folderPath.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    // These errors mean that unnamed files are not supported here. Others, such as a full disk or
    // a missing permission, would stop a named file as well and are reported as they are.
    const bool refused = fd < 0 && (namedOnly || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
    if (refused)
    {
        // ".NAME.PID.XXXXXX": what a killed run left is known by its pid.
        const auto base = "." + (toStdout ? std::string ("stdout") : target.getFileName().toStdString()) + ".";
        removeTemporariesOfDeadRuns (folder, base);
        auto pattern = folderPath + "/" + base + std::to_string (::getpid()) + ".XXXXXX";
        fd = ::mkostemp (pattern.data(), O_CLOEXEC);
        if (fd >= 0)
        {
            // mkostemp has replaced the X's in place, so pattern is now the real path. The umask
            // can be read only by setting it, hence the two calls; with a mask of 022 the file
            // ends up 0644.
            namedTemp = pattern;
            // mkostemp makes 0600; the output gets what any new file gets.
            const auto mask = ::umask (0);
            ::umask (mask);
            ::fchmod (fd, 0666 & ~mask);
        }
    }
    if (fd < 0)
    {
        problem = "cannot create a file in " + folder.getFullPathName() + ": " + juce::String (std::strerror (errno));
        return;
    }
    auto stream = std::make_unique<FdOutputStream> (fd);
    // The writer takes the stream over only when creation succeeds; until then the unique_ptr is
    // responsible for it.
    writer.reset (format->createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
    {
        problem = format->getFormatName() + " cannot hold " + juce::String (channels) + " channels of "
                  + juce::String (bits) + "-bit audio at " + juce::String (sampleRate) + " Hz";
        // The stream goes before discard closes the descriptor it refers to.
        stream.reset();
        discard();
        return;
    }
    stream.release(); // the writer owns it now
}

AtomicAudioWriter::~AtomicAudioWriter()
{
    // Destroying the writer can still write header bytes, so it must happen while the descriptor
    // is open. Without a commit, discard then removes the file.
    writer.reset();
    discard();
}

// Can be called repeatedly: the name and the descriptor are reset, so the destructor finds nothing
// left to do after a commit.
void AtomicAudioWriter::discard()
{
    if (! namedTemp.empty())
        ::unlink (namedTemp.c_str());
    namedTemp.clear();
    if (fd >= 0)
        ::close (fd); // an unnamed file goes with its last descriptor
    fd = -1;
}

juce::File AtomicAudioWriter::temporaryFile() const
{
    // For an unnamed file the path goes through this process's own descriptor table, so it is good
    // only in this process and only until commit or discard.
    if (fd < 0)
        return {};
    return juce::File (juce::String (unnamed() ? fdPath (fd) : namedTemp));
}

bool AtomicAudioWriter::write (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (writer == nullptr)
        return false;
    if (! writer->writeFromAudioSampleBuffer (buffer, 0, numSamples))
    {
        // The writer stays in place, but problem now makes a later close return false, so commit
        // discards the file instead of publishing it.
        problem = "writing the output failed (disk full?)";
        return false;
    }
    return true;
}

bool AtomicAudioWriter::close()
{
    // Makes a second close harmless: it repeats the earlier verdict. commit relies on this when
    // the caller has already closed the file to read it back.
    if (writer == nullptr)
        return problem.isEmpty();
    writer.reset(); // writes the header's final sizes
    // Has to follow the writer's destruction, which would otherwise write its own header over this
    // one. Mono and stereo files of integer samples keep the plain header.
    if (isWav && (channelCount > 2 || bitDepth == 32) && ! makeWavHeaderExtensible (fd, channelCount, bitDepth))
        problem = "the WAV header could not be made extensible";
    // Synced last, so that the samples and the patched header are on disk before commit gives the
    // file its name.
    if (problem.isEmpty() && ::fsync (fd) != 0)
        problem = juce::String ("writing the output failed: ") + juce::String (std::strerror (errno));
    return problem.isEmpty();
}

bool AtomicAudioWriter::commit()
{
    // The descriptor is gone after a first commit, so a second one returns false.
    if (! close() || fd < 0)
    {
        discard();
        return false;
    }
    if (toStdout)
    {
        // With the signal ignored, a reader that closes the pipe early makes write fail with
        // EPIPE, which becomes an error message instead of ending the process.
        const auto oldPipe = std::signal (SIGPIPE, SIG_IGN);
        const bool copied = copyAll (fd, STDOUT_FILENO);
        std::signal (SIGPIPE, oldPipe);
        if (! copied)
            problem = juce::String ("writing to standard output failed: ") + juce::String (std::strerror (errno));
        discard();
        return copied;
    }
    const auto to = target.getFullPathName().toStdString();
    if (! unnamed())
    {
        // rename replaces an existing target in one step, so others see either the old file or the
        // complete new one.
        if (::rename (namedTemp.c_str(), to.c_str()) != 0)
        {
            problem = "cannot move the finished file to " + target.getFullPathName() + ": " + juce::String (std::strerror (errno));
            discard();
            return false;
        }
        // The temporary name no longer exists, so it is forgotten and discard only closes the
        // descriptor.
        namedTemp.clear();
        discard();
        return true;
    }
    // linkat cannot replace a file: an existing target is replaced through a
    // second name beside it, renamed over it at once.
    const auto from = fdPath (fd);
    bool linked = ::linkat (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (! linked && errno == EEXIST)
    {
        // Only a name that is already taken leads to another attempt. Any other linkat error ends
        // the loop, and so does the rename, whether it worked or not.
        for (int attempt = 0; attempt < 16 && ! linked; ++attempt)
        {
            const auto aside = to + ".tmp-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).toStdString();
            if (::linkat (AT_FDCWD, from.c_str(), AT_FDCWD, aside.c_str(), AT_SYMLINK_FOLLOW) != 0)
            {
                if (errno == EEXIST)
                    continue;
                break;
            }
            // If the rename fails, the second name is removed again so that no stray file stays
            // beside the target.
            linked = ::rename (aside.c_str(), to.c_str()) == 0;
            if (! linked)
                ::unlink (aside.c_str());
            break;
        }
    }
    if (! linked)
        problem = "cannot put the finished file at " + target.getFullPathName() + ": " + juce::String (std::strerror (errno));
    discard();
    return linked;
}

// Both layouts fill the same 96 bytes, so the samples need not move. The plain one is 12 + (8 +
// 52) + (8 + 16) and the extensible one 12 + (8 + 28) + (8 + 40): shrinking the pad by 24 bytes
// makes room for the larger fmt chunk.
bool makeWavHeaderExtensible (int fd, int channels, int bits)
{
    std::uint8_t h[96];
    // A file shorter than 96 bytes fails here as well.
    if (::pread (fd, h, sizeof h, 0) != (ssize_t) sizeof h)
        return false;
    auto le32 = [&] (int at) { return (std::uint32_t) h[at] | (std::uint32_t) h[at + 1] << 8 | (std::uint32_t) h[at + 2] << 16 | (std::uint32_t) h[at + 3] << 24; };
    auto put16 = [&] (int at, std::uint32_t v) { h[at] = (std::uint8_t) v; h[at + 1] = (std::uint8_t) (v >> 8); };
    auto put32 = [&] (int at, std::uint32_t v) { put16 (at, v); put16 (at + 2, v >> 16); };
    auto is = [&] (int at, const char* id) { return std::memcmp (h + at, id, 4) == 0; };
    if (is (0, "RF64"))
        return true; // JUCE writes files past 4 GiB extensible already
    if (is (0, "RIFF") && is (8, "WAVE") && is (12, "JUNK") && le32 (16) == 28 && is (48, "fmt ") && le32 (52) == 40)
        return true; // already extensible (JUCE does so for 3 to 8 channels)
    // JUCE's plain header: RIFF, a 52-byte JUNK pad, a 16-byte fmt chunk.
    if (! (is (0, "RIFF") && is (8, "WAVE") && is (12, "JUNK") && le32 (16) == 52 && is (72, "fmt ") && le32 (76) == 16))
        return false;
    std::uint8_t fmt[16];
    // Saved first, because the old fmt fields lie inside the range that is cleared next.
    std::memcpy (fmt, h + 80, 16);
    // Format tag 3 is IEEE float and 1 is integer PCM.
    const bool isFloat = fmt[0] == 3;
    std::memset (h + 12, 0, 84);
    std::memcpy (h + 12, "JUNK", 4);
    put32 (16, 28);
    std::memcpy (h + 48, "fmt ", 4);
    put32 (52, 40);
    std::memcpy (h + 56, fmt, 16);
    // Only the tag changes; channels, rate, block size and sample size stay as copied. The real
    // format moves into the GUID at byte 80.
    put16 (56, 0xFFFE);
    // The bytes that follow this field: 40 less the 16 basic ones and the 2 of the field itself.
    put16 (72, 22);                 // cbSize
    put16 (74, (std::uint32_t) bits); // valid bits
    // Speaker positions for mono and stereo; more channels than the eight
    // JUCE names have no positions.
    put32 (76, channels == 1 ? 0x4u : channels == 2 ? 0x3u : 0u);
    // KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT: 0000000X-0000-0010-8000-00AA00389B71
    static const std::uint8_t guidTail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
    put32 (80, isFloat ? 3u : 1u);
    std::memcpy (h + 84, guidTail, sizeof guidTail);
    return ::pwrite (fd, h, sizeof h, 0) == (ssize_t) sizeof h;
}

// ---------------------------------------------------------------------------

void LevelMeter::add (const juce::AudioBuffer<float>& b, int channels, int numSamples)
{
    // Growing keeps the earlier sums. The sample count is shared, so a channel that first appears
    // later counts as silent before that.
    if ((int) peak.size() < channels)
    {
        peak.resize ((std::size_t) channels, 0.0f);
        sumSquares.resize ((std::size_t) channels, 0.0);
    }
    for (int c = 0; c < channels && c < b.getNumChannels(); ++c)
    {
        const float* d = b.getReadPointer (c);
        for (int i = 0; i < numSamples; ++i)
        {
            // std::max keeps its first argument when the comparison is false, so a NaN sample
            // leaves the peak alone, while it turns the sum of squares into NaN for good.
            peak[(std::size_t) c] = std::max (peak[(std::size_t) c], std::abs (d[i]));
            // Summed in double, since a float total would soon be too coarse to register quiet
            // samples.
            sumSquares[(std::size_t) c] += (double) d[i] * (double) d[i];
        }
    }
    count += numSamples;
}

Levels LevelMeter::result() const
{
    Levels l;
    l.samples = count;
    double all = 0.0;
    for (std::size_t c = 0; c < peak.size(); ++c)
    {
        l.peak.push_back (peak[c]);
        l.rms.push_back (count > 0 ? (float) std::sqrt (sumSquares[c] / (double) count) : 0.0f);
        l.overallPeak = std::max (l.overallPeak, peak[c]);
        all += sumSquares[c];
    }
    // The mean is taken over the squares of all channels, not over their RMS values: one channel
    // at 1.0 and one at 0.0 give 0.7071, not 0.5.
    if (count > 0 && ! peak.empty())
        l.overallRms = (float) std::sqrt (all / ((double) count * (double) peak.size()));
    return l;
}

std::optional<Levels> measureFile (const juce::File& file, juce::String& error, juce::AudioFormat* format)
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    // A given format skips the lookup by extension, which a path such as that of an unnamed
    // temporary file does not have. It also skips the header limits of openAudioFile.
    if (format != nullptr)
    {
        // The true makes JUCE delete the stream when the format cannot read it, so releasing it
        // leaks nothing.
        reader.reset (format->createReaderFor (file.createInputStream().release(), true));
        if (reader == nullptr)
            error = "not readable as " + format->getFormatName();
    }
    else
        reader = openAudioFile (file, error);
    if (reader == nullptr)
        return std::nullopt;
    const int channels = (int) reader->numChannels;
    juce::AudioBuffer<float> buffer (channels, 65536);
    LevelMeter meter;
    for (juce::int64 pos = 0; pos < reader->lengthInSamples;)
    {
        // The last block is shorter: 150000 samples are read as 65536, 65536 and 18928.
        const int n = (int) std::min<juce::int64> (65536, reader->lengthInSamples - pos);
        if (! reader->read (&buffer, 0, n, pos, true, true))
        {
            error = "read error at sample " + juce::String (pos);
            return std::nullopt;
        }
        meter.add (buffer, channels, n);
        pos += n;
    }
    auto l = meter.result();
    // A file without samples never reaches the meter, so the lists are filled with zeros to keep
    // one entry for each channel.
    if (l.peak.empty())
    {
        l.peak.assign ((std::size_t) channels, 0.0f);
        l.rms.assign ((std::size_t) channels, 0.0f);
    }
    l.sampleRate = reader->sampleRate;
    return l;
}

juce::String describeLevels (const Levels& l)
{
    juce::String s = "peak " + formatDb (l.overallPeak) + " (" + juce::String (l.overallPeak, 4) + "), RMS "
                     + formatDb (l.overallRms) + " (" + juce::String (l.overallRms, 4) + ")";
    // With a single channel the list would only repeat the overall figures.
    if (l.peak.size() > 1)
    {
        juce::StringArray per;
        for (std::size_t c = 0; c < l.peak.size(); ++c)
            per.add ("ch" + juce::String ((int) c + 1) + " " + juce::String (l.peak[c], 4) + "/" + juce::String (l.rms[c], 4));
        s << "; per channel peak/RMS: " << per.joinIntoString (", ");
    }
    return s;
}
} // namespace tes::cli

namespace tes::cli
{
// An empty answer also covers a file that cannot be opened, is shorter than 12 bytes or has no
// sample chunk, so it does not vouch for the file.
juce::String truncationProblem (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    const auto size = in.getTotalLength();
    char magic[12] = {};
    if (in.read (magic, 12) != 12)
        return {};
    const bool riff = std::memcmp (magic, "RIFF", 4) == 0 && std::memcmp (magic + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp (magic, "FORM", 4) == 0
                      && (std::memcmp (magic + 8, "AIFF", 4) == 0 || std::memcmp (magic + 8, "AIFC", 4) == 0);
    if (! riff && ! aiff)
        return {}; // RF64, FLAC, Ogg: their readers are trusted with it
    const char* dataId = riff ? "data" : "SSND";
    for (juce::int64 at = 12; at + 8 <= size;)
    {
        in.setPosition (at);
        char id[4];
        in.read (id, 4);
        // RIFF sizes are little-endian and AIFF sizes big-endian. Read as unsigned and widened to
        // 64 bits, a size beyond 2 GiB neither turns negative nor overflows the sums below.
        const auto chunkSize = (juce::int64) (riff ? (juce::uint32) in.readInt() : (juce::uint32) in.readIntBigEndian());
        if (std::memcmp (id, dataId, 4) == 0)
        {
            // A data chunk at 36 that promises 1000 bytes would end at 1044; in a file of 544
            // bytes only 500 of them exist.
            const auto end = at + 8 + chunkSize;
            if (end > size)
                return "its header promises " + juce::String (chunkSize) + " bytes of samples, but the file ends after "
                       + juce::String (size - at - 8) + " (truncated?)";
            return {};
        }
        // Chunks start at even offsets: one of 5 bytes at 12 is followed by the next at 26. Each
        // step is at least 8, so even empty chunks cannot stall the loop.
        at += 8 + chunkSize + (chunkSize & 1);
    }
    return {};
}

bool settleStreamedWavSizes (const juce::File& file, juce::String& error)
{
    const auto size = file.getSize();
    const auto placeholder = [] (juce::uint32 v) { return v == 0xFFFFFFFFu || v == 0; };
    juce::uint32 riffSize = 0;
    juce::int64 dataSizeAt = -1;
    {
        // The block closes this stream before the same file is opened for writing.
        juce::FileInputStream in (file);
        char magic[12] = {};
        // Anything that is not a RIFF WAVE file is left alone and counts as success.
        if (! in.openedOk() || in.read (magic, 12) != 12 || std::memcmp (magic, "RIFF", 4) != 0
            || std::memcmp (magic + 8, "WAVE", 4) != 0)
            return true;
        in.setPosition (4);
        riffSize = (juce::uint32) in.readInt();
        for (juce::int64 at = 12; at + 8 <= size;)
        {
            in.setPosition (at);
            char id[4];
            in.read (id, 4);
            const auto chunkSize = (juce::uint32) in.readInt();
            if (std::memcmp (id, "data", 4) == 0)
            {
                // An empty data chunk in a file whose RIFF size is real is
                // just empty: 0 is taken for a placeholder only beside another.
                if (chunkSize == 0xFFFFFFFFu || (chunkSize == 0 && placeholder (riffSize)))
                    dataSizeAt = at + 4;
                // The search ends at the first data chunk, whether or not its size was a
                // placeholder.
                break;
            }
            at += 8 + (juce::int64) chunkSize + (chunkSize & 1);
        }
    }
    if (dataSizeAt < 0 && ! placeholder (riffSize))
        return true;
    // The RIFF size leaves out its own first 8 bytes, and 0xFFFFFFFF is kept as the placeholder,
    // so 0xFFFFFFFE is the largest size that can be stored.
    if (size - 8 > (juce::int64) 0xFFFFFFFEu)
    {
        error = "the stream is longer than a WAV header can describe (4 GiB)";
        return false;
    }
    // JUCE opens an existing file without truncating it, so only the four-byte fields written
    // below change.
    juce::FileOutputStream out (file);
    // The casts keep the low 32 bits, so sizes above 2 GiB come out right although writeInt takes
    // a signed value.
    const auto put = [&] (juce::int64 at, juce::int64 value) { return out.setPosition (at) && out.writeInt ((int) (juce::uint32) value); };
    bool ok = out.openedOk();
    if (ok && placeholder (riffSize))
        ok = put (4, size - 8);
    // In a file of 1044 bytes with this field at 40, the samples start at 44 and the size becomes
    // 1000; the RIFF size is 1036.
    if (ok && dataSizeAt >= 0)
        ok = put (dataSizeAt, size - dataSizeAt - 4);
    // Flushed before the status is read, because a buffered write may fail only when it reaches
    // the disk.
    if (ok)
        out.flush();
    if (! ok || out.getStatus().failed())
    {
        error = "cannot rewrite its copy " + file.getFullPathName();
        return false;
    }
    return true;
}

void SampleFaults::add (const juce::AudioBuffer<float>& b, int channels, int numSamples)
{
    for (int c = 0; c < channels && c < b.getNumChannels(); ++c)
    {
        const float* d = b.getReadPointer (c);
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = d[i];
            // The order puts each sample in at most one counter: infinities are caught before the
            // range test, which they would also meet. Exactly 1.0 or -1.0 is not counted.
            if (std::isnan (x))
                ++nan;
            else if (std::isinf (x))
                ++inf;
            else if (x > 1.0f || x < -1.0f)
                ++overFullScale;
        }
    }
}
} // namespace tes::cli
