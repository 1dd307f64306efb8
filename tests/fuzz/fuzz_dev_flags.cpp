// Developer-flag words from the flag file's text and from the environment.
#include "app/DevFlags.h"
#include "protocol/Utf8.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The first 0 byte splits the input into file text and environment value.
    const std::string all (reinterpret_cast<const char*> (data), size);
    const auto cut = all.find ('\0');
    const auto fileText = all.substr (0, cut);
    const auto env = cut == std::string::npos ? std::string() : all.substr (cut + 1);

    const auto words = tes::DevFlags::collectWordsFromText (tes::sbx::utf8Text (fileText.data(), fileText.size()),
                                                            env.c_str());
    for (auto& w : words)
        if (w.isEmpty() || w != w.trim())
            __builtin_trap();

    tes::DevFlags::apply (words);
    tes::DevFlags::describe (words, juce::File ("/x/dev-flags.txt"));
    return 0;
}
