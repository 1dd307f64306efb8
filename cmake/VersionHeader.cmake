# The version in include/tessivar/version.h is written by hand, so that the
# header stays readable on its own; the configure step refuses a header whose
# version is not project(VERSION).
#
# Also a script: cmake -DTES_VERSION_HEADER=FILE -DTES_VERSION=X.Y.Z -P VersionHeader.cmake

function(tes_check_version_header header version)
    file(STRINGS "${header}" _lines REGEX "^#define TESSIVAR_HOST_VERSION_(MAJOR|MINOR|PATCH) ")
    set(_found "")
    foreach(_part MAJOR MINOR PATCH)
        set(_value "")
        foreach(_line IN LISTS _lines)
            if(_line MATCHES "^#define TESSIVAR_HOST_VERSION_${_part} +([0-9]+)[ \t]*$")
                set(_value "${CMAKE_MATCH_1}")
            endif()
        endforeach()
        if(_value STREQUAL "")
            message(FATAL_ERROR "${header} defines no TESSIVAR_HOST_VERSION_${_part}")
        endif()
        list(APPEND _found "${_value}")
    endforeach()
    list(JOIN _found "." _found)
    if(NOT _found VERSION_EQUAL version)
        message(FATAL_ERROR "${header} says version ${_found}, the project is ${version}: change both together")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    tes_check_version_header("${TES_VERSION_HEADER}" "${TES_VERSION}")
    message(STATUS "${TES_VERSION_HEADER}: version ${TES_VERSION}")
endif()
