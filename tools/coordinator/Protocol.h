#pragma once

// The coordinator speaks the protocol library's messages: its encoders for
// messages to the worker, its decoders for the worker's replies, the frame
// reader and the wire constants, all under tes::coord as well.

#include "protocol/Frame.h"
#include "protocol/MessageNames.h"
#include "protocol/MessageReader.h"
#include "protocol/Seal.h"
#include "protocol/ToCoordinator.h"
#include "protocol/ToWorker.h"
#include "protocol/WireConstants.h"

namespace tes::coord
{
using namespace tes::sbx;
} // namespace tes::coord
