#pragma once

// Reading and writing audio files for render and generate (JUCE's WAV, AIFF
// and FLAC formats), writing always through a temporary file beside the
// target that is renamed over it only when complete.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

namespace tes::cli
{
// The formats that can be read: WAV, AIFF, FLAC and Ogg Vorbis.
juce::AudioFormatManager& audioFormats();

// A reader, or nothing with the reason in error.
std::unique_ptr<juce::AudioFormatReader> openAudioFile (const juce::File& file, juce::String& error);

// The writable format for a file name (.wav, .aif/.aiff, .flac), or null.
juce::AudioFormat* outputFormatFor (const juce::File& file);
// The default sample size for that format: WAV 32-bit float, AIFF and FLAC 24.
int defaultBitsFor (juce::AudioFormat& format);
bool formatSupportsBits (juce::AudioFormat& format, int bits);
juce::String describeOutputFormat (juce::AudioFormat& format, int bits);

// Writes to a file without a name in the target's folder (O_TMPFILE) that is
// linked into place by commit, so that neither a failure nor a SIGKILL leaves
// anything behind. Where the file system refuses unnamed files, a hidden
// temporary file beside the target takes its place (a SIGKILL may leave that
// one). With toStandardOutput the file is made in tempFolder and copied to
// stdout by commit: WAV, AIFF and FLAC headers are written last, so nothing
// reaches stdout before the whole file is checked.
class AtomicAudioWriter
{
public:
    AtomicAudioWriter (const juce::File& target, double sampleRate, int channels, int bits,
                       juce::AudioFormat* format = nullptr, bool toStandardOutput = false, const juce::File& tempFolder = {});
    ~AtomicAudioWriter();

    bool ok() const noexcept { return writer != nullptr; }
    const juce::String& error() const noexcept { return problem; }
    // A path the unfinished file can be read back through.
    juce::File temporaryFile() const;
    // Whether the file has no name until commit.
    bool unnamed() const noexcept { return namedTemp.empty(); }

    bool write (const juce::AudioBuffer<float>& buffer, int numSamples);
    // Writes the header's final sizes and flushes, so that the file can be
    // read back before it takes the target's name.
    bool close();
    // Closes when still open, then links (or copies) into place; false with
    // error() on failure, and nothing left behind.
    bool commit();

private:
    void discard();

    juce::File target;
    bool toStdout = false, isWav = false;
    int fd = -1, channelCount = 0, bitDepth = 0;
    std::string namedTemp; // the fallback's path
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::String problem;
};

// WAV headers that readers of more than two channels or of float samples
// expect: WAVE_FORMAT_EXTENSIBLE with a channel mask (none beyond eight
// channels). Rewrites JUCE's plain header in place (the same 96 bytes);
// false when the file does not start with the header JUCE writes.
bool makeWavHeaderExtensible (int fd, int channels, int bits);

struct Levels
{
    std::vector<float> peak, rms; // per channel
    float overallPeak = 0.0f, overallRms = 0.0f;
    juce::int64 samples = 0;
    double sampleRate = 0.0;
};

// Reads the whole file back (format: the one to read it with, else by its
// extension).
std::optional<Levels> measureFile (const juce::File& file, juce::String& error, juce::AudioFormat* format = nullptr);

// A WAV written to a pipe cannot go back to fill in its sizes: its writer
// leaves the RIFF and data sizes at 0xFFFFFFFF or 0. For such a stream, copied
// whole into file, those placeholders are replaced by the sizes it has (the
// data running to its end). A real data size is left as it is, so that a
// stream that stops short of it stays a truncated file. False with error when
// the stream is too long for a RIFF header.
bool settleStreamedWavSizes (const juce::File& file, juce::String& error);

// Why a WAV or AIFF file holds fewer samples than its header says (the data
// chunk runs past the end of the file), or empty when it does not.
juce::String truncationProblem (const juce::File& file);

// Samples that are not finite, and finite samples beyond full scale (which an
// integer format clips).
struct SampleFaults
{
    juce::int64 nan = 0, inf = 0, overFullScale = 0;
    void add (const juce::AudioBuffer<float>& b, int channels, int numSamples);
};

// Running measurement over buffers as they pass.
class LevelMeter
{
public:
    void add (const juce::AudioBuffer<float>& b, int channels, int numSamples);
    Levels result() const;

private:
    std::vector<float> peak;
    std::vector<double> sumSquares;
    juce::int64 count = 0;
};

juce::String describeLevels (const Levels& l);
} // namespace tes::cli
