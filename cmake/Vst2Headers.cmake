# JUCE includes <pluginterfaces/vst2.x/aeffect.h>. FST as shipped declares two
# open-ended arrays that JUCE sizes for the fixed layout (speakers[8],
# events[2]); with the open-ended form JUCE writes past heap blocks. We give
# JUCE a generated copy with the fixed sizes instead of the system's link.

set(TES_VST2_SDK "${PROJECT_BINARY_DIR}/vst2-sdk")
set(_fst_src "/usr/include/pluginterfaces/fst/fst.h")
if(NOT EXISTS "${_fst_src}")
    message(FATAL_ERROR "fst.h not found: install fst-dev (scripts/setup.sh)")
endif()
file(READ "${_fst_src}" _fst)
string(REPLACE "t_fstEvent*events[];" "t_fstEvent*events[2];" _fst "${_fst}")
string(REPLACE "t_fstSpeakerProperties speakers[];" "t_fstSpeakerProperties speakers[8];" _fst "${_fst}")
# FST's pin properties lack the 48 reserved bytes at the end that plugins and
# JUCE's VST2 wrapper write into (shortLabel gets 9 bytes).
string(REPLACE "  char shortLabel[8];\n} FST_UNKNOWN(t_fstPinProperties);"
               "  char shortLabel[8];\n  char future[48];\n} FST_UNKNOWN(t_fstPinProperties);" _fst "${_fst}")
# FST numbers the host opcodes it did not know from 100000 up. Plugins send
# audioMasterIOChanged as 13 when their latency changes (LSP's do so inside
# their process call): with FST's number JUCE's VST2 host never recognised it
# and the new latency was lost.
string(REPLACE "FST_HOST_OPCODE_UNKNOWN(IOChanged)," "FST_HOST_OPCODE(IOChanged, 13)," _fst "${_fst}")
string(REGEX REPLACE "\n#[ \t]*warning[^\n]*" "\n" _fst "${_fst}")
if(NOT _fst MATCHES "events\\[2\\]" OR NOT _fst MATCHES "speakers\\[8\\]" OR NOT _fst MATCHES "future\\[48\\]"
   OR NOT _fst MATCHES "FST_HOST_OPCODE\\(IOChanged, 13\\)")
    message(FATAL_ERROR "fst.h changed shape: could not fix its arrays and opcodes")
endif()
file(MAKE_DIRECTORY "${TES_VST2_SDK}/pluginterfaces/vst2.x")
file(WRITE "${TES_VST2_SDK}/pluginterfaces/vst2.x/fst.h" "${_fst}")
foreach(_h aeffect aeffectx)
    file(WRITE "${TES_VST2_SDK}/pluginterfaces/vst2.x/${_h}.h"
         "#pragma once\n#ifndef FST2VST\n#define FST2VST 1\n#endif\n#ifndef FST_DONT_DEPRECATE_UNKNOWN\n#define FST_DONT_DEPRECATE_UNKNOWN 1\n#endif\n#include \"fst.h\"\n")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_fst_src}")
