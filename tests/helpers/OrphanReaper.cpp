// Runs as pid 1 of a fresh PID namespace (under "unshare --pid --fork") and
// starts the worker as an orphan: an intermediate child forks the worker and
// exits, so the worker's parent is pid 1 from its first instruction on. The
// reaper then reaps everything and reports the worker's end on stdout:
//
//   tes_orphan_reaper WORKER_PATH [ARGS...]
//   -> "worker=<pid> exit=<code>" or "worker=<pid> signal=<n>"
//
// Exits 3 when it is not pid 1 (no namespace), 4 on a time-out (30 s).

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s WORKER_PATH [ARGS...]\n", argv[0]);
        return 2;
    }
    if (::getpid() != 1)
    {
        std::printf ("not pid 1 (pid %d)\n", (int) ::getpid());
        return 3;
    }

    int report[2];
    if (::pipe (report) != 0)
        return 2;

    const pid_t middle = ::fork();
    if (middle == 0)
    {
        const pid_t worker = ::fork();
        if (worker == 0)
        {
            ::close (report[0]);
            ::close (report[1]);
            // Start only once the intermediate parent is gone.
            while (::getppid() != 1)
                ::usleep (1000);
            ::execv (argv[1], argv + 1);
            ::_exit (127);
        }
        [[maybe_unused]] const auto n = ::write (report[1], &worker, sizeof worker);
        ::_exit (0);
    }
    ::close (report[1]);

    pid_t worker = -1;
    if (::read (report[0], &worker, sizeof worker) != (ssize_t) sizeof worker)
        return 2;
    ::close (report[0]);

    ::alarm (30);
    for (;;)
    {
        int status = 0;
        const pid_t r = ::waitpid (-1, &status, 0);
        if (r < 0)
        {
            if (errno == EINTR)
            {
                std::printf ("worker=%d timeout\n", (int) worker);
                ::kill (worker, SIGKILL);
                return 4;
            }
            return 2;
        }
        if (r != worker)
            continue;
        if (WIFSIGNALED (status))
            std::printf ("worker=%d signal=%d\n", (int) worker, WTERMSIG (status));
        else
            std::printf ("worker=%d exit=%d\n", (int) worker, WEXITSTATUS (status));
        std::fflush (stdout);
        return 0;
    }
}
