#include "cli/AudioFiles.h"

#include "cli/CliSupport.h"

#include <cmath>

namespace tes::cli
{
juce::AudioFormatManager& audioFormats()
{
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
    const bool isFloat = bits == 32 && format.getFormatName().startsWithIgnoreCase ("WAV");
    return format.getFormatName() + ", " + juce::String (bits) + "-bit" + (isFloat ? " float" : "");
}

// ---------------------------------------------------------------------------

AtomicAudioWriter::AtomicAudioWriter (const juce::File& t, double sampleRate, int channels, int bits)
    : target (t), temp (t)
{
    auto* format = outputFormatFor (target);
    if (format == nullptr)
    {
        problem = "cannot write " + target.getFileName() + ": use .wav, .aif, .aiff or .flac";
        return;
    }
    std::unique_ptr<juce::FileOutputStream> stream (temp.getFile().createOutputStream());
    if (stream == nullptr || stream->failedToOpen())
    {
        problem = "cannot create a file in " + target.getParentDirectory().getFullPathName()
                  + (stream != nullptr ? ": " + stream->getStatus().getErrorMessage() : juce::String());
        temp.deleteTemporaryFile();
        return;
    }
    writer.reset (format->createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
    {
        problem = format->getFormatName() + " cannot hold " + juce::String (channels) + " channels of "
                  + juce::String (bits) + "-bit audio at " + juce::String (sampleRate) + " Hz";
        stream.reset();
        temp.deleteTemporaryFile();
        return;
    }
    stream.release(); // the writer owns it now
}

AtomicAudioWriter::~AtomicAudioWriter()
{
    writer.reset();
    // juce::TemporaryFile removes the temporary file unless commit moved it.
}

bool AtomicAudioWriter::write (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (writer == nullptr)
        return false;
    if (! writer->writeFromAudioSampleBuffer (buffer, 0, numSamples))
    {
        problem = "writing " + temp.getFile().getFullPathName() + " failed (disk full?)";
        return false;
    }
    return true;
}

bool AtomicAudioWriter::commit()
{
    if (writer == nullptr)
        return false;
    writer.reset(); // writes the header's final sizes and closes the file
    if (! temp.overwriteTargetFileWithTemporary())
    {
        problem = "cannot move the finished file to " + target.getFullPathName();
        temp.deleteTemporaryFile();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

void LevelMeter::add (const juce::AudioBuffer<float>& b, int channels, int numSamples)
{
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
            peak[(std::size_t) c] = std::max (peak[(std::size_t) c], std::abs (d[i]));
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
    if (count > 0 && ! peak.empty())
        l.overallRms = (float) std::sqrt (all / ((double) count * (double) peak.size()));
    return l;
}

std::optional<Levels> measureFile (const juce::File& file, juce::String& error)
{
    auto reader = openAudioFile (file, error);
    if (reader == nullptr)
        return std::nullopt;
    const int channels = (int) reader->numChannels;
    juce::AudioBuffer<float> buffer (channels, 65536);
    LevelMeter meter;
    for (juce::int64 pos = 0; pos < reader->lengthInSamples;)
    {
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
