#include "host/WorkerLocation.h"

namespace tessivar::detail
{
std::string installedWorkerPath()
{
    return {};
}
} // namespace tessivar::detail
