// Does two things a sanitizer reports, then ends normally: two threads write
// one plain int without a lock (ThreadSanitizer), and a heap block is left
// with nothing pointing at it (LeakSanitizer, at exit). In a plain build it
// just ends. The sanitizer-report tests start it as a worker would be.

#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
int shared = 0;
void* volatile kept = nullptr;

// Many blocks, each pointer overwritten by the next: LeakSanitizer scans
// registers and stacks conservatively, and a copy of the last one may linger.
[[gnu::noinline]] void leak()
{
    for (int i = 0; i < 64; ++i)
    {
        kept = std::malloc (4096);
        std::memset (kept, 1, 4096);
    }
    kept = nullptr;
}

[[gnu::noinline]] void race()
{
    std::thread other ([] { shared = 1; });
    shared = 2;
    other.join();
}
} // namespace

int main()
{
    leak();
    race();
    return shared == 0 ? 1 : 0;
}
