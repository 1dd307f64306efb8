# The pill text's typefaces: IBM Plex Sans Regular and SemiBold (OFL-1.1) from
# the npm package @expo-google-fonts/ibm-plex-sans, fetched once per build tree
# with `npm pack` (which never runs install scripts), checked against a pinned
# digest and embedded as binary data. Only the two faces the program draws
# with are embedded.

include("${CMAKE_CURRENT_LIST_DIR}/NpmPack.cmake")

set(TES_PLEX_VERSION "0.4.1")
# Digest of expo-google-fonts-ibm-plex-sans-0.4.1.tgz as the registry serves it.
set(TES_PLEX_SHA256 "8b0e86cb17fbcf46a1b3ee9fcf339ebb552938cc5b753eb28671725aa3f66671")

set(_plex_root "${TES_DOWNLOADS_DIR}/ibm-plex-sans-${TES_PLEX_VERSION}")
set(_plex_fonts "${_plex_root}/fonts")
set(_plex_stamp "${_plex_root}/.unpacked.stamp")
set(_plex_stamp_text "${TES_PLEX_VERSION} ${TES_PLEX_SHA256}")

set(_plex_have "")
if(EXISTS "${_plex_stamp}")
    file(READ "${_plex_stamp}" _plex_have)
endif()

if(NOT _plex_have STREQUAL _plex_stamp_text)
    file(REMOVE_RECURSE "${_plex_root}")
    file(MAKE_DIRECTORY "${_plex_root}")
    tes_npm_pack("@expo-google-fonts/ibm-plex-sans@${TES_PLEX_VERSION}" "expo-google-fonts-ibm-plex-sans-${TES_PLEX_VERSION}.tgz"
                 "${TES_PLEX_SHA256}" "${_plex_root}" _plex_tgz)

    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xzf "${_plex_tgz}"
                    package/400Regular/IBMPlexSans_400Regular.ttf package/600SemiBold/IBMPlexSans_600SemiBold.ttf
                    WORKING_DIRECTORY "${_plex_root}" RESULT_VARIABLE _plex_rc)
    if(NOT _plex_rc EQUAL 0)
        message(FATAL_ERROR "Unpacking expo-google-fonts-ibm-plex-sans-${TES_PLEX_VERSION}.tgz failed")
    endif()

    # The embedded resource names come from these file names.
    file(MAKE_DIRECTORY "${_plex_fonts}")
    file(COPY_FILE "${_plex_root}/package/400Regular/IBMPlexSans_400Regular.ttf" "${_plex_fonts}/IBMPlexSans-Regular.ttf")
    file(COPY_FILE "${_plex_root}/package/600SemiBold/IBMPlexSans_600SemiBold.ttf" "${_plex_fonts}/IBMPlexSans-SemiBold.ttf")
    file(WRITE "${_plex_stamp}" "${_plex_stamp_text}")
endif()

juce_add_binary_data(tes_fonts
    HEADER_NAME BinaryData.h
    NAMESPACE BinaryData
    SOURCES "${_plex_fonts}/IBMPlexSans-Regular.ttf" "${_plex_fonts}/IBMPlexSans-SemiBold.ttf")
set_target_properties(tes_fonts PROPERTIES POSITION_INDEPENDENT_CODE ON)
