#pragma once

#include <juce_core/juce_core.h>

namespace tes
{
// Looks at the FIFO pair the handshake argument names (where JUCE's named
// pipe will join it) before the worker joins: a FIFO owned by another user,
// or anything that is not a FIFO of this user's, is refused (whoever made
// it could read every frame or send a LoadPlugin that runs any library as
// this user); group and other access on the worker's own FIFOs is taken
// away. Every finding goes to `log`. False when the pipe must not be joined.
// A command line without the handshake argument, or a pair not there (yet),
// is left to the join itself.
bool securePipeFiles (const juce::String& commandLine, const juce::String& handshakeId,
                      const std::function<void (const juce::String&)>& log);
} // namespace tes
