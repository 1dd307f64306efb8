/*
 * Opens, raises, decorates and closes the plugin's editor window, and answers each open or close
 * command with an EditorState. Queued commands enter through the Step methods, which either answer
 * at once or pass on to openEditor and closeEditor. openEditor builds a window only when none
 * stands; after that it raises the window, creates the companions still wanted and lays out the
 * title-bar chips. Closing runs the other way: keyboard hook off, pending state change streamed,
 * companions deleted, window last. The typing flags, pendingOnTop and editorReopenTicket live in
 * the worker, not the window, so they carry over from one window to the next.
 */
#include "worker/PluginWorker.h"

#include "app/DevFlags.h"
#include "editor/DiagSwitches.h"
#include "editor/DisplayLoss.h"
#include "editor/EditorDisplay.h"
#include "editor/PluginWindowFit.h"
#include "protocol/ToCoordinator.h"
#include "typing/MusicalKeyHook.h"

namespace
{
juce::String digit (bool b) { return b ? "1" : "0"; }
} // namespace

// An open or close that a later OpenEditor or CloseEditor already follows in
// the queue is answered as it would have been, without building or tearing
// down a window the next command undoes: the coordinator still gets one
// EditorState per command, and the last one tells how the editor stands.
void PluginWorker::openEditorStep (bool musicalTypingOn, bool padPassthroughOn, bool overtaken)
{
    if (! overtaken)
    {
        openEditor (musicalTypingOn, padPassthroughOn);
        return;
    }
    wlog ("openEditor requested (musicalTyping=" + digit (musicalTypingOn) + " padPassthrough=" + digit (padPassthroughOn)
          + ") - a later editor command follows: answered, nothing done");
    // Both flags are kept although no window is built, as a full openEditor run would have kept
    // them; a scale-mode change or a reopen reads them back to open the next window the same way.
    musicalTyping = musicalTypingOn;
    padPassthrough = padPassthroughOn;
    // The answer follows openEditor's outcomes: no plugin gives false for both values, and a
    // window already open counts as open without the display being asked.
    if (plugin == nullptr)
        send (tes::sbx::encodeEditorState (false, false));
    else
        send (tes::sbx::encodeEditorState (editorWindow != nullptr || tes::editorDisplayAvailable(), plugin->hasEditor()));
}

void PluginWorker::closeEditorStep (bool overtaken)
{
    // Raised on both paths, because closeEditor leaves the ticket alone. A reopen that took ticket
    // 5 finds 6 when its timer fires and opens nothing; without this line the editor would come
    // back after the coordinator closed it.
    ++editorReopenTicket;
    if (! overtaken)
    {
        closeEditor();
        return;
    }
    wlog ("closeEditor requested - a later editor command follows: answered, nothing done");
    send (tes::sbx::encodeEditorState (false, pluginHasEditor()));
}

void PluginWorker::editorOnTopStep (bool onTop)
{
    if (editorWindow != nullptr)
    {
        if (! tes::diagOff ("topmost"))
            applyEditorOnTop (onTop, 0);
        return;
    }
    // pendingOnTop has three states: -1 for nothing kept, 0 for off, 1 for on. A second request
    // before the open replaces the first. A kept 0 matters as much as a 1, since
    // createEditorWindow normally puts a new window on top.
    pendingOnTop = onTop ? 1 : 0;
    wlog ("EditorOnTop " + digit (onTop) + " - no editor window yet, kept for the open");
}

// Companions of the open editor, in the order in which they are created and
// destroyed.
void PluginWorker::createEditorStatePoll() { statePoll = std::make_unique<StatePoll> (*this); }

// The chips' clicks may arrive after the window went: each asks for it.
void PluginWorker::createEditorChips()
{
    const auto sink = [this] (const juce::String& line) { wlog (line); };
    // Each chip is made only when its slot is empty, so openEditor on a window already open keeps
    // the chips and their callbacks. deleteEditorCompanions empties the slots, which is what makes
    // the next window get new ones.
    if (typingChip == nullptr)
    {
        // New chips belong to a new window, whose row has not been logged yet.
        lastChipRow = {};
        typingChip = std::make_unique<TypingModeChip>();
        typingChip->onClick = [this]
        {
            if (editorWindow != nullptr && ! padPassthrough)
                setTypingOn (! musicalTyping);
        };
        typingChip->onLog = sink;
    }
    if (keysChip == nullptr)
    {
        keysChip = std::make_unique<TypingModeChip>();
        keysChip->setLabels ("Keys shared", "Keys not shared", 0);
        keysChip->onClick = [this]
        {
            // The click only sends a request for the opposite state; keysShared itself is not
            // changed here, so the chip keeps its look until the worker's own state changes and
            // the title is refreshed.
            if (editorWindow != nullptr)
                send (tes::sbx::encodeRequestKeysShared (! keysShared));
        };
        keysChip->onLog = sink;
    }
    if (bypassKey == nullptr)
    {
        bypassKey = std::make_unique<TypingModeChip>();
        bypassKey->makeBypassKey();
        bypassKey->onClick = [this]
        {
            // A negative bypassState ignores the click. Otherwise the request is the opposite of
            // the current state: 0 asks for bypass on, 1 asks for it off.
            if (editorWindow != nullptr && bypassState >= 0)
                send (tes::sbx::encodeRequestBypass (bypassState == 0));
        };
        bypassKey->onLog = sink;
    }
    if (resetKey == nullptr)
    {
        resetKey = std::make_unique<TypingModeChip>();
        resetKey->makeResetKey();
        resetKey->onClick = [this]
        {
            if (editorWindow != nullptr)
                send (tes::sbx::encodeRequestReset());
        };
        resetKey->onLog = sink;
    }
    createPresetPills();
}

void PluginWorker::placeEditorChips()
{
    // Empty slots are normal here: the window's bounds callback is wired before openEditor creates
    // the chips, and the "chips" switch leaves them out altogether.
    for (auto* chip : { typingChip.get(), keysChip.get(), bypassKey.get(), resetKey.get() })
        if (chip != nullptr)
            chip->reposition();
    if (presetPills != nullptr)
    {
        presetPills->presetPill.reposition();
        presetPills->saveKey.reposition();
    }
}

// The callbacks refer to the worker, which outlives every editor.
void PluginWorker::installEditorKeyHook()
{
    MusicalKeyHook::install ([this] (int c, bool isDown, void* window) { return typingKey (c, isDown, window); },
                             [this] (void* window) { return typingToggle (window); });
    grabTypingKeys();
}

void PluginWorker::uninstallEditorKeyHook() { MusicalKeyHook::uninstall(); }

void PluginWorker::setEditorCommandCallback()
{
    MusicalKeyHook::setCommandCallback ([this] (int chord, bool shift, bool control, bool alt, void* window)
                                        { return typingCommand (chord, shift, control, alt, window); });
}

// Names the plugin by its file name without folder and extension, plus the id for VST, where one
// file can hold several plugins. "/a/Synth.so" with id 0x1a2b gives "Synth-00001a2b"; an id of 0
// adds nothing. The plugin must be loaded: it is dereferenced without a check.
juce::String PluginWorker::editorFitKey() const
{
    const auto d = plugin->getPluginDescription();
    auto key = d.fileOrIdentifier.fromLastOccurrenceOf ("/", false, false).upToLastOccurrenceOf (".", false, false);
    if (d.pluginFormatName == "VST" && d.uniqueId != 0)
        key << "-" << juce::String::toHexString ((juce::uint32) d.uniqueId).paddedLeft ('0', 8);
    return key;
}

// Gives false when no plugin is loaded, so the close paths can build their answer without asking
// first.
bool PluginWorker::pluginHasEditor() const { return plugin != nullptr && plugin->hasEditor(); }

void PluginWorker::openEditor (bool musicalTypingOn, bool padPassthroughOn)
{
    wlog ("openEditor requested (musicalTyping=" + digit (musicalTypingOn) + " padPassthrough=" + digit (padPassthroughOn) + ")");
    if (plugin == nullptr)
    {
        wlog ("  -> no plugin");
        send (tes::sbx::encodeEditorState (false, false));
        return;
    }
    // Stands before plugin->hasEditor() and answers from loadedWithEditor, so the plugin is not
    // called once the display is gone. displayLostStep has released the window by then, so a later
    // open ends here.
    if (editorWindow == nullptr && tes::displayloss::lost())
    {
        wlog ("  -> the X display was lost (the X server went away): the editor is not opened");
        send (tes::sbx::encodeEditorState (false, loadedWithEditor));
        return;
    }
    const bool hasEditor = plugin->hasEditor();

    if (editorWindow == nullptr)
    {
        // Several plugins' editors crash or end the process without a display.
        if (! tes::editorDisplayAvailable())
        {
            wlog ("  -> no X display (DISPLAY is not set or cannot be opened): the editor is not opened");
            send (tes::sbx::encodeEditorState (false, hasEditor));
            return;
        }
        createEditorWindow (hasEditor);
    }

    editorWindow->setVisible (true);
    editorWindow->setMinimised (false);
    if (tes::diagOff ("ontop"))
        wlog ("[Diag] the always-on-top raise OFF (TES_DIAG_OFF): no toFront / BringWindowToTop / SetForegroundWindow");
    else
        editorWindow->toFront (true);
    wlog ("  -> editor raised");

    // Needs the window to exist, and overrides the on-top state it was created with. Going back to
    // -1 keeps the request from being applied again at the next open.
    if (pendingOnTop >= 0)
    {
        if (tes::diagOff ("topmost"))
            wlog ("[Diag] the on-top state OFF (TES_DIAG_OFF)");
        else
            applyEditorOnTop (pendingOnTop == 1, 0);
        pendingOnTop = -1;
    }

    if (tes::DevFlags::probes())
    {
        if (tes::diagOff ("watch"))
            wlog ("[Diag] the [WindowWatch] poll OFF (TES_DIAG_OFF)");
        else if (! windowWatch.isTimerRunning())
        {
            windowWatch.callback = [] {};
            windowWatch.startTimer (1000);
        }
    }

    // Must come before refreshEditorTitle below, which reads both flags to decide whether the
    // typing chip is shown and in which mode.
    musicalTyping = musicalTypingOn;
    padPassthrough = padPassthroughOn;

    if (tes::diagOff ("poll") && statePoll == nullptr)
        wlog ("[Diag] the state poll OFF (TES_DIAG_OFF)");
    if (statePoll == nullptr && ! tes::diagOff ("poll"))
        createEditorStatePoll();

    if ((editorPictureOn || editorFingerprintOn) && editorCapture == nullptr)
        createEditorCapture();

    if (tes::diagOff ("chips"))
        wlog ("[Diag] the title-bar pills OFF (TES_DIAG_OFF)");
    else
        createEditorChips();

    // Chips just created have no host yet; this call attaches them to the window and sets their
    // modes and order.
    refreshEditorTitle();

    if (tes::diagOff ("keyhook"))
        wlog ("[Diag] musical typing's keyboard hook OFF (TES_DIAG_OFF)");
    else
        installEditorKeyHook();
    // Outside the switch above, so the command callback is set even when the typing hook is off.
    setEditorCommandCallback();

    // The first value is true even for a plugin without an editor of its own, because a plain
    // window was opened for it; the second value tells the two cases apart.
    send (tes::sbx::encodeEditorState (true, hasEditor));

    // Lays the chip row out once more after half a second. Both conditions are asked again because
    // the editor may have closed or the chip been hidden by then.
    if (keysChipShown)
        juce::Timer::callAfterDelay (500, [this]
        {
            if (keysChipShown && editorWindow != nullptr)
                refreshEditorTitle();
        });
}

void PluginWorker::createEditorWindow (bool hasEditor)
{
    wlog ("  -> creating editor window (hasUI=" + digit (hasEditor) + ")");
    // The mode is fixed for the life of this window. setEditorScaleMode compares it with the mode
    // asked for and reopens the editor when they differ.
    atHundredPercent = hundredPercentAsked;
    if (atHundredPercent)
        wlog ("[Replay/geometry] creating the editor window DPI-UNAWARE (100 % scale rule): the plugin sees 96 DPI "
              "and its base size, Windows stretches it per screen");

    // Stays null when the plugin already has an active editor or creates none. An active editor is
    // not taken over, since the window below would own it and delete it.
    juce::AudioProcessorEditor* editor = nullptr;
    if (plugin->getActiveEditor() == nullptr)
    {
        try
        {
            editor = plugin->createEditorIfNeeded();
        }
        catch (const std::exception& e)
        {
            wlog ("plugin THREW while creating its editor: " + juce::String (e.what()) + " - terminating for clean recovery");
            std::terminate();
        }
        catch (...)
        {
            wlog ("plugin THREW (non-std exception) while creating its editor - terminating for clean recovery");
            std::terminate();
        }
    }

    // The window is whole before the editor goes in, so that the plugin's
    // own window is made and mapped once per open.
    auto window = std::make_unique<WorkerEditorWindow> (plugin->getName(), editor != nullptr);
    window->atHundredPercent = atHundredPercent;
    window->fitKey = editorPictureOn ? juce::String() : editorFitKey();
    if (editor != nullptr)
    {
        // The window takes ownership, so destroying it destroys the plugin's editor; the second
        // argument makes the window follow the content's size.
        window->setContentOwned (editor, true);
        window->pluginResizable = editor->isResizable();
    }
    else
    {
        window->setSize (360, 120);
    }
    // Each side is raised to its minimum on its own: a window too low but wide enough only grows
    // in height.
    window->centreWithSize (std::max (window->getWidth(), PluginWindowFit::minWidth),
                            std::max (window->getHeight(), PluginWindowFit::minHeight));
    window->setVisible (true);
    if (! tes::diagOff ("ontop"))
    {
        window->setAlwaysOnTop (true);
        window->toFront (true);
    }

    if (! tes::diagOff ("fit"))
    {
        auto* w = window.get();
        // The fit waits twice, for the show and then for the frame, and is skipped if the window
        // is no longer showing by then.
        PluginWindowFit::fitAfterShow (*w, [w]
        {
            w->whenFramed ([w]
            {
                if (w->isShowing())
                    w->applyFit (PluginWindowFit::fit (w->getWidth(), w->getHeight(), false, w->fitKey, {}));
            });
        });
    }

    // Wired only after the first sizing, centring and showing, so those steps send no geometry
    // reports. The handlers work through editorWindow, which is filled at the end of this method.
    window->logSink = [this] (const juce::String& line) { wlog (line); };
    window->onBoundsChanged = [this] { placeEditorChips(); };
    window->onClose = [this] { editorClosedByUser(); };
    if (tes::diagOff ("settle"))
        wlog ("[Diag] the settled geometry report OFF (TES_DIAG_OFF)");
    else
        window->onGeometry = [this] (bool settled) { reportEditorGeometry (settled); };

    wlog ("  -> editor window created " + juce::String (window->getWidth()) + "x" + juce::String (window->getHeight())
          + " (fit follows on the next turn)");
    editorWindow = std::move (window);
}

// Runs before the window goes, as the chips are attached to it. A second call finds empty slots
// and does nothing.
void PluginWorker::deleteEditorCompanions()
{
    // unique_ptr::reset empties each slot before its object goes.
    statePoll.reset();
    editorCapture.reset();
    editorVeilWindow.reset();
    typingChip.reset();
    keysChip.reset();
    bypassKey.reset();
    presetPills.reset();
    resetKey.reset();
}

void PluginWorker::closeEditor()
{
    wlog ("closeEditor requested");
    uninstallEditorKeyHook();
    // Must precede deleteEditorCompanions: a change the poll still holds would go with it.
    if (statePoll != nullptr)
        statePoll->streamPendingChange();
    deleteEditorCompanions();
    editorWindow.reset();
    // Sent even when no window was open, so a close command still gets its answer.
    send (tes::sbx::encodeEditorState (false, pluginHasEditor()));
}

void PluginWorker::editorClosedByUser()
{
    wlog ("editor closed by user");
    uninstallEditorKeyHook();
    if (statePoll != nullptr)
        statePoll->streamPendingChange();
    deleteEditorCompanions();
    send (tes::sbx::encodeEditorState (false, pluginHasEditor()));

    // The window is still inside its own close callback: it goes on the next turn.
    juce::Component::SafePointer<WorkerEditorWindow> closing (editorWindow.get());
    juce::MessageManager::callAsync ([this, closing]
    {
        // The pointer turns null if the window was destroyed first, for instance by closeEditor.
        // The comparison keeps a different window that has since taken the slot from being deleted
        // in its place.
        if (closing != nullptr && editorWindow.get() == closing.getComponent())
            editorWindow.reset();
    });
}

void PluginWorker::refreshEditorTitle()
{
    if (editorWindow == nullptr || plugin == nullptr)
        return;
    editorWindow->setName (plugin->getName());

    // Left to right, each chip anchored to the one shown before it.
    auto* host = editorWindow.get();
    TypingModeChip* anchor = nullptr;
    const auto chain = [&] (TypingModeChip& chip, bool on)
    {
        chip.anchor = anchor;
        chip.attachTo (host);
        chip.setMode (on);
        anchor = &chip;
    };
    // Leaves the running anchor alone, so the next chip attaches to the last one shown and the row
    // has no gap.
    const auto leave = [] (TypingModeChip& chip)
    {
        chip.anchor = nullptr;
        chip.detach();
    };

    // The order of these blocks is the order of the row: typing, reset, presets, keys, bypass.
    // With pad passthrough on, typing drops out and reset starts the row with a null anchor.
    if (typingChip != nullptr)
    {
        if (padPassthrough)
            leave (*typingChip);
        else
            chain (*typingChip, musicalTyping);
    }
    if (resetKey != nullptr)
        chain (*resetKey, false);
    // The pills take the current anchor and hand back the one the next chip must follow.
    if (presetPills != nullptr)
        anchor = presetPills->placeAfter (host, anchor);
    if (keysChip != nullptr)
    {
        if (keysChipShown)
            chain (*keysChip, keysShared);
        else
            leave (*keysChip);
    }
    if (bypassKey != nullptr)
    {
        // -1 hides the key. Otherwise its mode is on while the plugin is not bypassed: 0 gives
        // true, 1 gives false.
        if (bypassState == -1)
            leave (*bypassKey);
        else
            chain (*bypassKey, bypassState != 1);
    }

    // Positions are worked out only now, when every anchor in the row is set.
    placeEditorChips();
    logChipRow();
}

void PluginWorker::applyEditorOnTop (bool onTop, int)
{
    if (editorWindow == nullptr)
        return;
    editorWindow->setAlwaysOnTop (onTop);
    // The veil takes the same state as when freezeEditorStep creates it; otherwise an on-top
    // editor could rise above the veil meant to cover it.
    if (editorVeilWindow != nullptr)
        editorVeilWindow->setAlwaysOnTop (onTop);
    placeEditorChips();
}
