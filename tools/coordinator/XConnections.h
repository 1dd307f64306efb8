#pragma once

#include <sys/types.h>

namespace tes::coord
{
// How many connections to the X server a process holds: its sockets whose
// peer is an end of the server's socket (as `ss -x` lists them). A worker
// that never showed a window holds none; one whose editor closed keeps only
// its own and its plugin's. 0 when the process or `ss` is gone.
int xServerConnections (pid_t pid);
} // namespace tes::coord
