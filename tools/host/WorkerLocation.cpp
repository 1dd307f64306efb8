#include "host/WorkerLocation.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#ifndef TES_WORKER_FROM_LIBDIR
 #define TES_WORKER_FROM_LIBDIR "../libexec/tessivar/TessivarPluginHost"
#endif

namespace tessivar::detail
{
namespace
{
std::string folderOf (const std::string& file)
{
    const auto slash = file.rfind ('/');
    return slash == std::string::npos ? std::string() : file.substr (0, slash + 1);
}

// The worker the relative path names from this folder, resolved, if it is an
// executable file.
std::string workerFrom (const std::string& folder)
{
    if (folder.empty())
        return {};
    const auto candidate = folder + TES_WORKER_FROM_LIBDIR;
    char* resolved = ::realpath (candidate.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string path (resolved);
    std::free (resolved);
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0 || ! S_ISREG (info.st_mode) || ::access (path.c_str(), X_OK) != 0)
        return {};
    return path;
}

std::string thisObjectPath()
{
    Dl_info info {};
    if (::dladdr (reinterpret_cast<void*> (&installedWorkerPath), &info) != 0 && info.dli_fname != nullptr
        && info.dli_fname[0] == '/')
        return info.dli_fname;
    // Linked into the executable, dladdr gives argv[0], which may be relative
    // to a folder left long ago.
    char exe[PATH_MAX];
    const auto n = ::readlink ("/proc/self/exe", exe, sizeof (exe) - 1);
    if (n <= 0)
        return {};
    return std::string (exe, (std::size_t) n);
}
} // namespace

std::string installedWorkerPath()
{
    const auto self = thisObjectPath();
    if (self.empty())
        return {};
    // As the library was found first (its folder may be a link farm into the
    // real prefix), then where the library really lives.
    if (auto worker = workerFrom (folderOf (self)); ! worker.empty())
        return worker;
    char* real = ::realpath (self.c_str(), nullptr);
    if (real == nullptr)
        return {};
    std::string realSelf (real);
    std::free (real);
    return realSelf == self ? std::string() : workerFrom (folderOf (realSelf));
}
} // namespace tessivar::detail
