#include "diagnostics/CrashHandler.h"

void CrashHandler::install() {}
void CrashHandler::setContext (const char*) noexcept {}
