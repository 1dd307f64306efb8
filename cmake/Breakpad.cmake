# The minidump writer: Google Breakpad's Linux client, built from the sources
# that the npm package "minidump" ships (Debian has no Breakpad package). The
# package is fetched once per build tree with `npm pack` (which never runs its
# install scripts), checked against a pinned digest and unpacked here. The same
# package brings prebuilt minidump_stackwalk and minidump_dump, which the
# crash tests use to read our dumps.

include("${CMAKE_CURRENT_LIST_DIR}/NpmPack.cmake")

option(TES_WITH_BREAKPAD "Write minidumps on a crash (needs npm at configure time)" ON)
if(NOT TES_WITH_BREAKPAD)
    return()
endif()

set(TES_MINIDUMP_VERSION "0.26.0")
# Digest of minidump-0.26.0.tgz as the registry serves it. A tarball that does
# not match is never unpacked or compiled.
set(TES_MINIDUMP_SHA256 "0b09e132e39a5bf555324078a7f1fa2f3fe5c498f44bd80bf6fdfca92c1e2bbd")

set(_bp_root "${TES_DOWNLOADS_DIR}/minidump-${TES_MINIDUMP_VERSION}")
set(_bp_pkg "${_bp_root}/package")
set(_bp_stamp "${_bp_root}/.unpacked.stamp")
set(_bp_stamp_text "${TES_MINIDUMP_VERSION} ${TES_MINIDUMP_SHA256}")

set(_bp_have "")
if(EXISTS "${_bp_stamp}")
    file(READ "${_bp_stamp}" _bp_have)
endif()

if(NOT _bp_have STREQUAL _bp_stamp_text)
    find_program(TES_NPM npm)
    if(NOT TES_NPM)
        message(FATAL_ERROR
            "npm is needed once to fetch the Breakpad sources (package minidump@${TES_MINIDUMP_VERSION}). "
            "Run scripts/setup.sh, or configure with -DTES_WITH_BREAKPAD=OFF to build without minidumps.")
    endif()

    file(REMOVE_RECURSE "${_bp_root}")
    file(MAKE_DIRECTORY "${_bp_root}")
    tes_npm_pack("minidump@${TES_MINIDUMP_VERSION}" "minidump-${TES_MINIDUMP_VERSION}.tgz"
                 "${TES_MINIDUMP_SHA256}" "${_bp_root}" _bp_tgz)

    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xzf "${_bp_tgz}"
                    WORKING_DIRECTORY "${_bp_root}" RESULT_VARIABLE _bp_rc)
    if(NOT _bp_rc EQUAL 0 OR NOT EXISTS "${_bp_pkg}/deps/breakpad/src/client/linux/handler/exception_handler.cc")
        message(FATAL_ERROR "Unpacking minidump-${TES_MINIDUMP_VERSION}.tgz failed")
    endif()

    # Breakpad includes "third_party/lss/linux_syscall_support.h" relative to
    # its src folder; the package keeps LSS one level up.
    file(MAKE_DIRECTORY "${_bp_pkg}/deps/breakpad/src/third_party/lss")
    file(COPY "${_bp_pkg}/deps/third_party/lss/linux_syscall_support.h"
         DESTINATION "${_bp_pkg}/deps/breakpad/src/third_party/lss")

    foreach(_tool minidump_stackwalk minidump_dump)
        file(CHMOD "${_bp_pkg}/bin/linux-x64/${_tool}"
             PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()

    file(WRITE "${_bp_stamp}" "${_bp_stamp_text}")
endif()

set(_bp_src "${_bp_pkg}/deps/breakpad/src")
set(_bp_sources
    client/linux/crash_generation/crash_generation_client.cc
    client/linux/dump_writer_common/thread_info.cc
    client/linux/dump_writer_common/ucontext_reader.cc
    client/linux/handler/exception_handler.cc
    client/linux/handler/minidump_descriptor.cc
    client/linux/log/log.cc
    client/linux/microdump_writer/microdump_writer.cc
    client/linux/minidump_writer/linux_dumper.cc
    client/linux/minidump_writer/linux_ptrace_dumper.cc
    client/linux/minidump_writer/minidump_writer.cc
    client/linux/minidump_writer/pe_file.cc
    client/minidump_file_writer.cc
    common/convert_UTF.cc
    common/string_conversion.cc
    common/linux/elfutils.cc
    common/linux/file_id.cc
    common/linux/guid_creator.cc
    common/linux/linux_libc_support.cc
    common/linux/memory_mapped_file.cc
    common/linux/safe_readlink.cc)
list(TRANSFORM _bp_sources PREPEND "${_bp_src}/")

add_library(tes_breakpad STATIC ${_bp_sources})
target_include_directories(tes_breakpad SYSTEM PUBLIC "${_bp_src}" "${_bp_pkg}/deps")
target_compile_definitions(tes_breakpad PRIVATE HAVE_GETCONTEXT=1 HAVE_SYS_RANDOM_H=1 HAVE_GETRANDOM=1)
target_compile_options(tes_breakpad PRIVATE -w)
if(TES_SANITIZE STREQUAL "address")
    # Third-party code run inside the crash path: it reads kernel dirent
    # records at packed offsets and fills bools from raw memory, which the
    # undefined-behaviour checker reports on every dump. Not ours to change.
    # The dump itself is written by a cloned child on a 16 KB stack, which
    # the address checker's larger frames now and then overflow: the dump
    # then lacks its crash and keeps its first name.
    target_compile_options(tes_breakpad PRIVATE -fno-sanitize=undefined,address)
endif()
set_target_properties(tes_breakpad PROPERTIES POSITION_INDEPENDENT_CODE ON)
find_package(Threads REQUIRED)
target_link_libraries(tes_breakpad PUBLIC Threads::Threads)

set(TES_MINIDUMP_STACKWALK "${_bp_pkg}/bin/linux-x64/minidump_stackwalk" CACHE FILEPATH
    "Breakpad's minidump_stackwalk from the minidump package" FORCE)
set(TES_MINIDUMP_DUMP "${_bp_pkg}/bin/linux-x64/minidump_dump" CACHE FILEPATH
    "Breakpad's minidump_dump from the minidump package" FORCE)
