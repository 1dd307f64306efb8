#pragma once

#include "streaming/ParamStream.h"
#include "streaming/StatePoll.h"
