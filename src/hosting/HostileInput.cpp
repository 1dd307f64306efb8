/*
 * Compares what plugin state claims about itself with the bytes it holds, and reports a mismatch
 * without changing the data. Both state checks return an empty string when they have no objection,
 * which includes data whose format they do not recognise, and otherwise a readable reason. The
 * VST2 check reads big-endian fields at fixed offsets and hands single programs, alone or inside a
 * bank, to one shared helper. The JUCE XML check scans the raw text for nesting depth first and
 * parses it only when that passes, then examines the base-64 parts. No state is kept between
 * calls.
 */
#include "hosting/HostileInput.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tes::sbx
{
bool xmlNestingWithin (const juce::String& xmlText, int maxDepth)
{
    const auto text = xmlText.toStdString();
    return xmlNestingWithinBytes (text, maxDepth);
}

// A single forward pass that builds no tree and does not recurse, so deep nesting costs it no
// stack. It does not judge whether the XML is well formed: unterminated markup just ends the scan.
bool xmlNestingWithinBytes (std::string_view text, int maxDepth)
{
    const auto n = text.size();
    const auto skipPast = [&] (std::size_t from, const char* end) -> std::size_t
    {
        const auto at = text.find (end, from);
        return at == std::string_view::npos ? n : at + std::strlen (end);
    };

    // Start tags still open. With maxDepth 2, a third nested start tag raises this to 3 and the
    // scan returns false at once, without reading the rest.
    int depth = 0;
    std::size_t i = 0;
    while (i < n)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        // Comments and CDATA must be tested before the plain declaration, which shares their first
        // two characters; tags written inside them are text and must not count.
        if (text.compare (i, 4, "<!--") == 0)
            i = skipPast (i + 4, "-->");
        else if (text.compare (i, 9, "<![CDATA[") == 0)
            i = skipPast (i + 9, "]]>");
        else if (text.compare (i, 2, "<?") == 0)
            i = skipPast (i + 2, "?>");
        else if (text.compare (i, 2, "<!") == 0)
        {
            // A declaration; an internal subset in brackets may hold '>'.
            int brackets = 0;
            // In a DOCTYPE with an internal subset, the '>' closing an inner ENTITY is met while
            // brackets is 1, so only the one after ']' ends the declaration.
            for (i += 2; i < n; ++i)
            {
                if (text[i] == '[') ++brackets;
                else if (text[i] == ']') --brackets;
                else if (text[i] == '>' && brackets <= 0) break;
            }
            ++i;
        }
        else if (text.compare (i, 2, "</") == 0)
        {
            --depth;
            i = skipPast (i + 2, ">");
        }
        else
        {
            // A start tag: attribute values may hold '>' and "/>".
            char quote = 0;
            bool selfClosing = false;
            for (++i; i < n; ++i)
            {
                const char c = text[i];
                if (quote != 0)
                {
                    if (c == quote) quote = 0;
                }
                else if (c == '"' || c == '\'') quote = c;
                else if (c == '>')
                {
                    // The index is at least one past the '<' here, so looking back one character
                    // stays inside the text.
                    selfClosing = text[i - 1] == '/';
                    break;
                }
            }
            // Steps over the '>'. If the text ran out first, i passes n and the outer loop ends,
            // but the unfinished tag still counts as open.
            ++i;
            if (! selfClosing && ++depth > maxDepth)
                return false;
        }
    }
    return true;
}

namespace
{
// VST2 program and bank files hold big-endian 32-bit fields.
std::int32_t be32 (const std::uint8_t* p) noexcept
{
    // Each byte is widened to unsigned before its shift, so a high top byte cannot overflow a
    // signed int. Such a field comes out negative, which is why callers test for counts below
    // zero.
    return (std::int32_t) (((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8) | p[3]);
}

bool magicIs (const std::uint8_t* p, const char* magic) noexcept { return std::memcmp (p, magic, 4) == 0; }

// Field offsets of the VST2 file layouts.
constexpr std::size_t kFxMagicAt = 8, kCountAt = 24;
constexpr std::size_t kProgramParamsAt = 56;  // after the 28-byte name
constexpr std::size_t kBankProgramsAt = 156;  // after 128 reserved bytes
constexpr std::size_t kBankChunkSizeAt = 156, kProgramChunkSizeAt = 56;

// Checks one program starting at p, with available bytes left from there. An expectedParams of -1
// means a lone program with no earlier one to match. The length test comes first because every
// later read lies within those 56 bytes.
juce::String programProblem (const std::uint8_t* p, std::size_t available, std::int32_t expectedParams,
                             const Vst2Counts& plugin, const char* what)
{
    if (available < kProgramParamsAt)
        return juce::String (what) + " cut short";
    if (! magicIs (p, "CcnK") || ! magicIs (p + kFxMagicAt, "FxCk"))
        return juce::String (what) + " is not a program";
    const auto count = be32 (p + kCountAt);
    if (expectedParams >= 0 && count != expectedParams)
        return juce::String (what) + " has " + juce::String (count) + " parameters, the first " + juce::String (expectedParams);
    if (count < 0 || count > plugin.numParameters)
        return juce::String (what) + " claims " + juce::String (count) + " parameters, the plugin has "
               + juce::String (plugin.numParameters);
    // Parameters take 4 bytes each, so 10 of them need 56 + 40 = 96 bytes. The sum is 64-bit, so a
    // huge count cannot wrap round to a small size.
    if ((std::uint64_t) kProgramParamsAt + 4u * (std::uint64_t) count > available)
        return juce::String (what) + " claims " + juce::String (count) + " parameters, more than its bytes hold";
    return {};
}
} // namespace

juce::String vst2StateProblem (const void* data, std::size_t size, const Vst2Counts& plugin)
{
    const auto* p = static_cast<const std::uint8_t*> (data);
    // 28 bytes cover both magics and the count at offset 24, so the reads that follow need no
    // further test until they go beyond the header.
    if (size < 28 || ! magicIs (p, "CcnK"))
        return {};

    const auto* fxMagic = p + kFxMagicAt;

    if (magicIs (fxMagic, "FxCk"))
        return programProblem (p, size, -1, plugin, "a VST2 program");

    if (magicIs (fxMagic, "FxBk"))
    {
        const auto programs = be32 (p + kCountAt);
        if (programs < 0 || programs > plugin.numPrograms)
            return "a VST2 bank claims " + juce::String (programs) + " programs, the plugin has " + juce::String (plugin.numPrograms);
        // The first program's header must be complete, 212 bytes in all, before its parameter
        // count at offset 180 is read.
        if (size < kBankProgramsAt + kProgramParamsAt)
            return "a VST2 bank cut short";

        const auto params = be32 (p + kBankProgramsAt + kCountAt);
        if (params < 0 || params > plugin.numParameters)
            return "a VST2 bank claims " + juce::String (params) + " parameters per program, the plugin has "
                   + juce::String (plugin.numParameters);

        // The loader reads every program at the first one's size, and the
        // current program's slot even when the bank holds fewer.
        const auto programBytes = kProgramParamsAt + 4u * (std::uint64_t) params;
        // With 2 programs in the file but currentProgram 4, 5 slots are required; at 10 parameters
        // each that is 156 + 5 * 96 = 636 bytes.
        const auto slots = (std::uint64_t) juce::jmax (programs, plugin.currentProgram + 1);
        if (kBankProgramsAt + slots * programBytes > size)
            return "a VST2 bank claims " + juce::String ((juce::int64) slots) + " programs of "
                   + juce::String ((juce::int64) programBytes) + " bytes, more than its bytes hold";

        for (std::uint64_t i = 0; i < slots; ++i)
        {
            // The size test above keeps this offset within the data, so size - at cannot wrap.
            const auto at = kBankProgramsAt + (std::size_t) (i * programBytes);
            const auto what = "program " + juce::String ((juce::int64) i) + " of a VST2 bank";
            // Passing the first program's count makes a differing one fail, since the fixed stride
            // would no longer land on program starts.
            if (auto problem = programProblem (p + at, size - at, params, plugin, what.toRawUTF8()); problem.isNotEmpty())
                return problem;
        }
        return {};
    }

    const bool bankChunk = magicIs (fxMagic, "FBCh");
    if (bankChunk || magicIs (fxMagic, "FPCh"))
    {
        const auto sizeAt = bankChunk ? kBankChunkSizeAt : kProgramChunkSizeAt;
        if (size < sizeAt + 4)
            return "a VST2 chunk file cut short";
        const auto chunk = be32 (p + sizeAt);
        // The sign is tested before the cast, which would turn a negative size into a huge one.
        // Bytes left over after the chunk are accepted.
        if (chunk < 0 || (std::uint64_t) sizeAt + 4u + (std::uint64_t) chunk > size)
            return "a VST2 chunk file claims " + juce::String (chunk) + " bytes, it holds "
                   + juce::String ((juce::int64) (size - sizeAt - 4));
    }
    return {};
}
juce::String juceXmlStateProblem (const void* data, std::size_t size)
{
    // JUCE's binary XML: its magic number, the text's length, the text (as
    // AudioProcessor::getXmlFromBinary reads it, both little-endian).
    constexpr std::uint32_t kMagic = 0x21324356;
    if (size <= 8 || juce::ByteOrder::littleEndianInt (data) != kMagic)
        return {};
    const auto length = (std::int32_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data) + 4);
    if (length <= 0)
        return {};
    // The view borrows the caller's bytes and is cut to what is present, so an overlong length
    // field cannot lead past the end.
    const std::string_view text (static_cast<const char*> (data) + 8, std::min ((std::size_t) length, size - 8));
    // This has to precede parseXML, which recurses into nested elements and could exhaust the
    // stack.
    if (! xmlNestingWithinBytes (text, kMaxStateXmlDepth))
        return "XML nested deeper than " + juce::String (kMaxStateXmlDepth) + " elements";

    // JUCE's VST3 host decodes these parts with MemoryBlock::fromBase64Encoding,
    // which zero-fills as many bytes as the text before the dot claims.
    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    if (xml == nullptr)
        return {};
    for (const char* part : { "IComponent", "IEditController" })
    {
        const auto* child = xml->getChildByName (part);
        if (child == nullptr)
            continue;
        const auto encoded = child->getAllSubText();
        const int dot = encoded.indexOfChar ('.');
        if (dot < 0)
            continue;
        const auto claimed = encoded.substring (0, dot).getLargeIntValue();
        const auto characters = (juce::int64) (encoded.length() - dot - 1);
        // Four base-64 characters carry three bytes, and the extra 3 leaves slack for rounding: 8
        // characters allow a claim of up to 9, and 10 is refused.
        if (claimed > characters * 3 / 4 + 3)
            return juce::String ("its ") + part + " part claims " + juce::String (claimed) + " bytes but holds "
                   + juce::String (characters) + " base-64 characters";
    }
    return {};
}
} // namespace tes::sbx
