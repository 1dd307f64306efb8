#pragma once

#include "tessivar/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessivar
{
// Everything a worker streams on its own. Every callback runs on the
// plugin's event thread (one per RemotePlugin, named "tes-events"), in the
// order the worker sent them, never on the thread that calls process() and
// never while a lock the audio caller needs is held. A callback may call any
// RemotePlugin member except shutdown() and the destructor. The defaults do
// nothing.
class TESSIVAR_API Listener
{
public:
    virtual ~Listener();

    // The plugin's own parameter changes (never the values this side set).
    virtual void parameterChanged (int /*index*/, float /*value*/) {}
    virtual void parameterGesture (int /*index*/, bool /*begin*/) {}
    virtual void latencyChanged (int /*samples*/) {}

    // While the editor is open: the state's fingerprint, and the state itself
    // once a change has held still or as the editor closes.
    virtual void stateHash (std::uint64_t /*hash*/) {}
    virtual void stateChanged (const std::vector<std::uint8_t>& /*state*/) {}

    virtual void editorState (const EditorState& /*state*/) {}
    virtual void editorGeometry (const EditorGeometry& /*geometry*/) {}
    // key: the typing key (-1: the typing switch itself).
    virtual void typingKey (int /*key*/, bool /*on*/) {}
    virtual void keyChord (int /*chord*/, int /*modifiers*/) {}

    // The chips in the editor's title bar.
    virtual void bypassRequested (bool /*bypassed*/) {}
    virtual void resetRequested() {}
    virtual void keysSharedRequested (bool /*shared*/) {}
    virtual void presetPicked (const PresetPick& /*pick*/) {}

    // Every line the worker logs.
    virtual void logLine (const std::string& /*line*/) {}

    // The worker ended. After a crash the report's and minidump's paths are
    // in `exit`. With restarts on, restartStarted/restartFinished follow.
    virtual void workerEnded (const ExitInfo& /*exit*/) {}
    virtual void restartStarted (const std::string& /*reason*/) {}
    virtual void restartFinished (const RestartReport& /*report*/) {}
};
} // namespace tessivar
