/*
 * Runs posted callbacks one at a time on its own thread: post() queues under the lock and wakes
 * run(), which takes from the front.
 */
#include "host/EventThread.h"

#include <pthread.h>

namespace tessivar::detail
{
EventThread::EventThread() : thread ([this] { run(); }) {}

EventThread::~EventThread() { stop(); }

void EventThread::stop()
{
    {
        const std::lock_guard<std::mutex> l (lock);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
    {
        if (isThisThread())
            thread.detach();
        else
            thread.join();
    }
}

void EventThread::post (std::function<void()> fn)
{
    {
        const std::lock_guard<std::mutex> l (lock);
        queue.push_back (std::move (fn));
    }
    wake.notify_one();
}

void EventThread::run()
{
    pthread_setname_np (pthread_self(), "tes-events");
    std::unique_lock<std::mutex> l (lock);
    for (;;)
    {
        wake.wait (l, [this] { return stopping || ! queue.empty(); });
        // An empty queue here means stopping is set, so the thread ends only once the queue is
        // drained.
        if (queue.empty())
            return;
        auto fn = std::move (queue.front());
        queue.pop_front();
        // Callbacks run unlocked, so they may post() themselves.
        l.unlock();
        fn();
        l.lock();
    }
}
} // namespace tessivar::detail
