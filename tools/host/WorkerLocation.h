#pragma once

#include <string>

namespace tessivar::detail
{
// The worker installed beside this library: <prefix>/libexec/tessivar/
// TessivarPluginHost, found from the library's own path (the executable's when
// the library is linked statically). "" when it is not there.
std::string installedWorkerPath();
} // namespace tessivar::detail
