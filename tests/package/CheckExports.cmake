# Fails unless the shared library's dynamic symbol table holds the host API
# and nothing else: every defined symbol in namespace tessivar (or its type
# information and vtables), none of tessivar::detail or of a class's private
# Impl, and no JUCE symbol defined or wanted. Prints the count.
#   cmake -DLIBRARY=FILE -DNM=nm -P CheckExports.cmake

foreach(_var LIBRARY NM)
    if(NOT ${_var})
        message(FATAL_ERROR "CheckExports.cmake needs -D${_var}=...")
    endif()
endforeach()

function(tes_dynamic_symbols out kind)
    execute_process(COMMAND "${NM}" -D -C ${kind} --format=posix "${LIBRARY}"
                    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${_err}")
    endif()
    # POSIX format: "<name> <type> [<value> <size>]"; names may hold spaces.
    string(REPLACE ";" "\\;" _out "${_out}")
    string(REGEX REPLACE "\n$" "" _out "${_out}")
    string(REPLACE "\n" ";" _lines "${_out}")
    set(_names "")
    foreach(_line IN LISTS _lines)
        if(_line MATCHES "^(.*) [A-Za-z]( [0-9a-f]+( [0-9a-f]+)?)?$")
            list(APPEND _names "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    set(${out} "${_names}" PARENT_SCOPE)
endfunction()

tes_dynamic_symbols(_defined --defined-only)
tes_dynamic_symbols(_undefined --undefined-only)

set(_api "^((typeinfo name|typeinfo|vtable) for )?tessivar::")
set(_bad "")
set(_count 0)
foreach(_name IN LISTS _defined)
    math(EXPR _count "${_count} + 1")
    if(NOT _name MATCHES "${_api}" OR _name MATCHES "tessivar::detail::" OR _name MATCHES "::Impl(::|[^A-Za-z0-9_]|$)")
        list(APPEND _bad "${_name}")
    endif()
endforeach()
foreach(_name IN LISTS _undefined)
    if(_name MATCHES "juce::")
        list(APPEND _bad "(wanted) ${_name}")
    endif()
endforeach()

list(LENGTH _bad _bad_count)
if(_bad_count GREATER 0)
    foreach(_name IN LISTS _bad)
        message("not the API: ${_name}")
    endforeach()
    message(FATAL_ERROR "${LIBRARY}: ${_bad_count} of ${_count} dynamic symbols are not the API")
endif()
if(_count EQUAL 0)
    message(FATAL_ERROR "${LIBRARY} exports nothing")
endif()
message(STATUS "${LIBRARY}: ${_count} exported symbols, all of them the API")
