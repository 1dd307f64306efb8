#pragma once

// Objects the worker owns around the plugin and its editor. Several exist on
// other platforms only; on Linux they are declared so the worker's shape and
// teardown order stay the same everywhere.

class ShmemWorkerThread { public: virtual ~ShmemWorkerThread() = default; };
class InputCapture { public: virtual ~InputCapture() = default; };
class InputReplayer { public: virtual ~InputReplayer() = default; };
class HandCursorWindow { public: virtual ~HandCursorWindow() = default; };
class ClickLabelsWindow { public: virtual ~ClickLabelsWindow() = default; };
class ModalCensus { public: virtual ~ModalCensus() = default; };

#include "editor/EditorCompanions.h"
#include "pills/PillCompanions.h"
#include "streaming/StreamCompanions.h"
