#include "protocol/Utf8.h"

#include <gtest/gtest.h>

#include <string>

using tes::sbx::utf8Text;

TEST (Utf8Text, MalformedBytesBecomeReplacementCharacters)
{
    struct Case { std::string in; std::string out; };
    const std::string r = "\xef\xbf\xbd";
    const Case cases[] = {
        { "plain", "plain" },
        { "caf\xc3\xa9", "caf\xc3\xa9" },
        { "\x80" "abc", r + "abc" },                 // a lone continuation byte first
        { "a\xc3", "a" + r },                        // cut short at the end
        { "\xc0\xaf", r + r },                       // overlong
        { "\xed\xa0\x80", r + r + r },               // a surrogate
        { "\xf4\x90\x80\x80", r + r + r + r },       // past U+10FFFF
        { "\xf0\x9f\x8e\xb9", "\xf0\x9f\x8e\xb9" },  // four bytes, fine
        { std::string ("ab\0cd", 5), "ab" },         // text ends at a 0 byte
    };

    for (auto& c : cases)
        EXPECT_EQ (utf8Text (c.in.data(), c.in.size()).toStdString(), c.out) << c.in;
}

TEST (Utf8Text, BackwardSearchesStayInsideTheText)
{
    // Before the fix this walked off the front of the buffer.
    const std::string in = "\x9e\x9e\x9e/opt/x.so\tnolock";
    const auto text = utf8Text (in.data(), in.size());
    EXPECT_EQ (text.upToLastOccurrenceOf ("\t", false, false), juce::String::fromUTF8 ("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd/opt/x.so"));
}
