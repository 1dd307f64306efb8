# Fetches one npm package's tarball with `npm pack` (which never runs install
# scripts) into dest and checks it against a pinned SHA-256; a tarball that does
# not match is deleted and the configure step fails. The tarball's path goes to
# out_var.
function(tes_npm_pack spec tarball sha256 dest out_var)
    find_program(TES_NPM npm)
    if(NOT TES_NPM)
        message(FATAL_ERROR "npm is needed once to fetch ${spec}. Run scripts/setup.sh.")
    endif()
    message(STATUS "Fetching ${spec} with npm pack")
    execute_process(
        COMMAND "${TES_NPM}" pack "${spec}" --ignore-scripts --silent --pack-destination "${dest}"
        WORKING_DIRECTORY "${dest}"
        RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    set(_tgz "${dest}/${tarball}")
    if(NOT _rc EQUAL 0 OR NOT EXISTS "${_tgz}")
        message(FATAL_ERROR "npm pack ${spec} failed (${_rc}):\n${_out}\n${_err}")
    endif()
    file(SHA256 "${_tgz}" _sum)
    if(NOT _sum STREQUAL sha256)
        file(REMOVE "${_tgz}")
        message(FATAL_ERROR "${tarball} has SHA-256 ${_sum}, expected ${sha256}")
    endif()
    set(${out_var} "${_tgz}" PARENT_SCOPE)
endfunction()

# Where fetched packages are unpacked, one folder each with a stamp of its
# version and digest. Another build tree's folder may be named here (a project
# that includes this one, a sanitizer build) to skip fetching again: a folder
# whose stamp matches is only read.
set(TES_DOWNLOADS_DIR "${PROJECT_BINARY_DIR}/_deps" CACHE PATH "Folder of the packages fetched with npm pack")
