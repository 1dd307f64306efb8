// X11 declarations come in here only: next to juce's, names such as Time and
// Font are ambiguous.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/DisplayLoss.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace tes::displayloss
{
namespace
{
std::atomic<bool> gLost { false };

std::mutex gHooksMutex;
std::function<void (const juce::String&)> gLog;
std::function<void()> gOnLost;

constexpr int kMostOwnDisplays = 32;
std::atomic<void*> gOwnDisplays[kMostOwnDisplays] {};

bool isOwn (void* display)
{
    for (auto& slot : gOwnDisplays)
        if (slot.load() == display)
            return true;
    return false;
}

void log (const juce::String& line)
{
    std::function<void (const juce::String&)> sink;
    {
        const std::lock_guard<std::mutex> lock (gHooksMutex);
        sink = gLog;
    }
    if (sink)
        sink (line);
}

// In place of Xlib's exit(). Xlib keeps the display's user lock for the exit
// it expects: given back, so that a later use from another thread returns.
void returningExit (Display* display, void*)
{
    XUnlockDisplay (display);
}

[[noreturn]] void holdThreadForever()
{
    for (;;)
    {
        timespec oneSecond { 1, 0 };
        nanosleep (&oneSecond, nullptr);
    }
}

void connectionLost (Display* display, bool windowSystemsOwn)
{
    const bool survives = windowSystemsOwn || isOwn (display);
    if (! gLost.exchange (true))
        juce::MessageManager::callAsync ([]
        {
            std::function<void()> step;
            {
                const std::lock_guard<std::mutex> lock (gHooksMutex);
                step = gOnLost;
            }
            if (step)
                step();
        });
    if (survives)
        return;

    // A plugin's own connection, whose exit handler ends the process as soon
    // as this returns: the thread that found it broken never returns.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || ! mm->isThisTheMessageThread())
    {
        log ("[Display] a plugin's own X connection broke on one of its threads: that thread is held for good");
        holdThreadForever();
    }

    // The message thread goes on serving from here; the plugin's call that
    // found the connection broken never returns. Its descriptor, if the
    // plugin gave it to the event loop, would stay readable for ever.
    log ("[Display] a plugin's own X connection broke on the message thread: messages go on being served without returning to the plugin's call");
    juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (display));
    mm->runDispatchLoop();

    // Asked to quit: end as the application's main would, without going
    // back into the plugin's frames below this one.
    int status = 0;
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        status = app->shutdownApp();
    std::exit (status);
}
} // namespace

void install (std::function<void (const juce::String&)> logSink, std::function<void()> onLost)
{
    {
        const std::lock_guard<std::mutex> lock (gHooksMutex);
        gLog = std::move (logSink);
        gOnLost = std::move (onLost);
    }
    juce::linuxDisplayConnectionLost = &connectionLost;
}

void uninstall()
{
    const std::lock_guard<std::mutex> lock (gHooksMutex);
    gLog = nullptr;
    gOnLost = nullptr;
}

bool lost() noexcept
{
    return gLost.load();
}

void survive (void* display)
{
    if (display == nullptr)
        return;
    XSetIOErrorExitHandler (static_cast<Display*> (display), &returningExit, nullptr);
    for (auto& slot : gOwnDisplays)
    {
        void* expected = nullptr;
        if (slot.compare_exchange_strong (expected, display))
            return;
    }
}

void forget (void* display)
{
    for (auto& slot : gOwnDisplays)
    {
        void* expected = display;
        slot.compare_exchange_strong (expected, nullptr);
    }
}
} // namespace tes::displayloss

// A plugin that opens a display of its own through the dynamic linker (VST2
// editors of other makers) gets it from here, with an exit handler that
// returns: its loss is then told like the worker's own, and the plugin's
// call returns instead of ending the process. The worker exports these two
// names (src/CMakeLists.txt); JUCE, and plugins that look Xlib up by handle,
// reach Xlib's own.
extern "C" Display* XOpenDisplay (const char* name)
{
    using Open = Display* (*) (const char*);
    static const auto real = reinterpret_cast<Open> (dlsym (RTLD_NEXT, "XOpenDisplay"));
    Display* display = real != nullptr ? real (name) : nullptr;
    tes::displayloss::survive (display);
    return display;
}

extern "C" int XCloseDisplay (Display* display)
{
    using Close = int (*) (Display*);
    static const auto real = reinterpret_cast<Close> (dlsym (RTLD_NEXT, "XCloseDisplay"));
    tes::displayloss::forget (display);
    return real != nullptr ? real (display) : 0;
}
