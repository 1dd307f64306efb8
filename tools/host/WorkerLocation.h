#pragma once

#include <string>

namespace tessivar::detail
{
// Where the package installed the worker, or empty when it is not installed.
std::string installedWorkerPath();
} // namespace tessivar::detail
