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

// Writes to a temporary file in the target's folder; commit renames it over
// the target. Destroyed without commit, the temporary file is removed, so
// nothing half-written ever carries the target's name.
class AtomicAudioWriter
{
public:
    AtomicAudioWriter (const juce::File& target, double sampleRate, int channels, int bits);
    ~AtomicAudioWriter();

    bool ok() const noexcept { return writer != nullptr; }
    const juce::String& error() const noexcept { return problem; }
    const juce::File& temporaryFile() const noexcept { return temp.getFile(); }

    bool write (const juce::AudioBuffer<float>& buffer, int numSamples);
    // Flushes, closes and renames; false with error() on failure (and the
    // temporary file removed).
    bool commit();

private:
    juce::File target;
    juce::TemporaryFile temp;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::String problem;
};

struct Levels
{
    std::vector<float> peak, rms; // per channel
    float overallPeak = 0.0f, overallRms = 0.0f;
    juce::int64 samples = 0;
    double sampleRate = 0.0;
};

// Reads the whole file back.
std::optional<Levels> measureFile (const juce::File& file, juce::String& error);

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
