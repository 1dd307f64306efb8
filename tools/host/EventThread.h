#pragma once

// The plugin's event thread ("tes-events"): runs the listener's callbacks in
// the order they were posted, away from the reader and the audio caller.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tessivar::detail
{
class EventThread
{
public:
    EventThread();
    // Runs what is still queued, then ends.
    ~EventThread();

    void post (std::function<void()> fn);
    // Runs what is still queued and ends the thread (idempotent).
    void stop();
    bool isThisThread() const noexcept { return std::this_thread::get_id() == thread.get_id(); }

private:
    void run();

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    std::thread thread;
};
} // namespace tessivar::detail
