#pragma once

// The TessivarPluginHost host library: plugins in worker processes of their
// own, driven from a DAW. See docs/host-api.md.

#include "tessivar/listener.h"
#include "tessivar/remote_plugin.h"
#include "tessivar/types.h"
#include "tessivar/version.h"
