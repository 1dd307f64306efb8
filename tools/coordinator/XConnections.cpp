/*
 * Counts a process's X connections by matching two views of the same sockets: the peer inodes that
 * ss lists for the X server's socket, and the socket inodes behind the process's open descriptors.
 */
#include "coordinator/XConnections.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tes::coord
{
namespace
{
// The inodes of the sockets at the server's end of every X connection.
std::set<std::string> serverPeerInodes()
{
    std::string table;
    if (FILE* p = popen ("ss -x 2>/dev/null", "r"))
    {
        char buf[4096];
        for (std::size_t n; (n = fread (buf, 1, sizeof buf, p)) > 0;)
            table.append (buf, n);
        pclose (p);
    }

    std::set<std::string> peers;
    std::istringstream rows (table);
    for (std::string row; std::getline (rows, row);)
    {
        std::istringstream fields (row);
        std::vector<std::string> f;
        for (std::string w; fields >> w;)
            f.push_back (w);
        // In a row such as "u_str ESTAB 0 0 @/tmp/.X11-unix/X0 111 * 222", field 4 is the server's
        // path and field 7 the client's inode, 222.
        if (f.size() >= 8 && f[4].find (".X11-unix/X") != std::string::npos)
            peers.insert (f[7]);
    }
    return peers;
}
} // namespace

int xServerConnections (pid_t pid)
{
    namespace fs = std::filesystem;
    const auto peers = serverPeerInodes();
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator ("/proc/" + std::to_string (pid) + "/fd", ec))
    {
        // A descriptor closed since the listing yields an empty target, which matches nothing.
        std::error_code linkError;
        const auto target = fs::read_symlink (e.path(), linkError).string();
        // "socket:[222]" has 12 characters, so 3 are taken from index 8: "222".
        if (target.rfind ("socket:[", 0) == 0 && peers.count (target.substr (8, target.size() - 9)) > 0)
            ++n;
    }
    return n;
}
} // namespace tes::coord
