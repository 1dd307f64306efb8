# The host library as DAWs link it: libtessivar-host.so (Tessivar::host), made
# from the objects of tes_host_objects (tools/CMakeLists.txt) with the
# coordinator library, the protocol library and JUCE linked in and hidden. Its
# only exported symbols are the API's (namespace tessivar, marked TESSIVAR_API),
# so a DAW that links a JUCE of its own, or none, sees no JUCE of ours. JUCE is
# the project's one compiled copy (tes_juce, static and position-independent).
#
# Also here: the install rules, the CMake package and the pkg-config file.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Our own objects export nothing unless marked; the version script below is the
# net for what static libraries and templates bring in.
set_target_properties(tes_host_objects PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

# Where the installed library finds the installed worker, relative to its own
# folder (tools/host/WorkerLocation.cpp). Computed, since libdir may be
# lib/<multiarch> and either may be changed at configure time.
set(TES_WORKER_INSTALL_DIR "${CMAKE_INSTALL_LIBEXECDIR}/tessivar")
file(RELATIVE_PATH TES_WORKER_FROM_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}"
     "${CMAKE_INSTALL_FULL_LIBEXECDIR}/tessivar/TessivarPluginHost")
target_compile_definitions(tes_host_objects PRIVATE TES_WORKER_FROM_LIBDIR="${TES_WORKER_FROM_LIBDIR}")

add_library(tessivar-host SHARED $<TARGET_OBJECTS:tes_host_objects>)
add_library(Tessivar::host ALIAS tessivar-host)
target_include_directories(tessivar-host PUBLIC
    "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>"
    "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
target_compile_features(tessivar-host PUBLIC cxx_std_20)
target_link_libraries(tessivar-host PRIVATE tes_coordinator)

# 0.x releases may change the ABI with every minor version.
if(PROJECT_VERSION_MAJOR EQUAL 0)
    set(_tes_soversion "0.${PROJECT_VERSION_MINOR}")
else()
    set(_tes_soversion "${PROJECT_VERSION_MAJOR}")
endif()
set(_tes_exports "${CMAKE_CURRENT_LIST_DIR}/tessivar-host.map")
set_target_properties(tessivar-host PROPERTIES
    VERSION "${PROJECT_VERSION}"
    SOVERSION "${_tes_soversion}"
    EXPORT_NAME host
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib"
    LINK_DEPENDS "${_tes_exports}")
# --exclude-libs hides every symbol the static libraries bring (JUCE, the
# coordinator, the protocol); the version script keeps only namespace
# tessivar; --as-needed drops the codec and GUI libraries that JUCE's link
# interface names but the host side never calls.
target_link_options(tessivar-host PRIVATE
    "LINKER:--version-script=${_tes_exports}"
    "LINKER:--exclude-libs,ALL"
    "LINKER:--as-needed"
    "LINKER:--no-undefined")

# The library launches the worker: building the one builds the other.
add_dependencies(tessivar-host TessivarPluginHost)

if(NOT TES_INSTALL)
    return()
endif()

set(TES_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/TessivarPluginHost")

install(TARGETS tessivar-host EXPORT TessivarPluginHostTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime NAMELINK_COMPONENT development)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/tessivar"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT development FILES_MATCHING PATTERN "*.h")
# The worker reads nothing from the build tree (its fonts are compiled in), so
# the executable alone is the worker.
install(TARGETS TessivarPluginHost RUNTIME DESTINATION "${TES_WORKER_INSTALL_DIR}" COMPONENT runtime)

install(EXPORT TessivarPluginHostTargets NAMESPACE Tessivar:: DESTINATION "${TES_PACKAGE_DIR}"
    COMPONENT development)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/TessivarPluginHostConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/package/TessivarPluginHostConfig.cmake"
    INSTALL_DESTINATION "${TES_PACKAGE_DIR}"
    PATH_VARS TES_WORKER_INSTALL_DIR)
# Same rule as the soname: 0.x minors are not compatible with each other.
if(PROJECT_VERSION_MAJOR EQUAL 0)
    set(_tes_compatibility SameMinorVersion)
else()
    set(_tes_compatibility SameMajorVersion)
endif()
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/TessivarPluginHostConfigVersion.cmake"
    VERSION "${PROJECT_VERSION}" COMPATIBILITY ${_tes_compatibility})
install(FILES "${PROJECT_BINARY_DIR}/package/TessivarPluginHostConfig.cmake"
              "${PROJECT_BINARY_DIR}/package/TessivarPluginHostConfigVersion.cmake"
    DESTINATION "${TES_PACKAGE_DIR}" COMPONENT development)

# pkg-config: paths relative to the .pc file, so that a prefix chosen at
# install time (cmake --install --prefix) holds.
file(RELATIVE_PATH TES_PC_PREFIX_FROM_PCDIR "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" TES_PC_PREFIX_FROM_PCDIR "${TES_PC_PREFIX_FROM_PCDIR}")
foreach(_dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
        set(TES_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
    else()
        set(TES_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
    endif()
endforeach()
if(IS_ABSOLUTE "${TES_WORKER_INSTALL_DIR}")
    set(TES_PC_WORKERDIR "${TES_WORKER_INSTALL_DIR}")
else()
    set(TES_PC_WORKERDIR "\${prefix}/${TES_WORKER_INSTALL_DIR}")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/tessivar-host.pc.in" "${PROJECT_BINARY_DIR}/package/tessivar-host.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/package/tessivar-host.pc"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT development)
