#pragma once

#include "streaming/ParamStream.h"

// The state poll arrives with the editor.
class StatePoll { public: virtual ~StatePoll() = default; };
