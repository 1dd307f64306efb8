#pragma once

#include "editor/EditorVeilWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/EditorCapture.h"
