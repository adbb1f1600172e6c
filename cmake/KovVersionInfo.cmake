# The version of every shared library and program, from the top-level project().

# ABI version in the SONAMEs: the major version, or major.minor while the major
# is 0 (before 1.0 a minor release may change the ABI).
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(KOV_SOVERSION "0.${PROJECT_VERSION_MINOR}")
else()
  set(KOV_SOVERSION "${PROJECT_VERSION_MAJOR}")
endif()

# kov_version_shared_library(<target>): libX.so.<VERSION> with the SONAME
# libX.so.<KOV_SOVERSION>; the links libX.so.<KOV_SOVERSION> and libX.so
# name it, so a host that loads libX.so by path keeps working.
function(kov_version_shared_library target)
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${KOV_SOVERSION})
endfunction()

# kov_add_version_resource(<target> DESCRIPTION <text>): on Windows, a
# VERSIONINFO resource (product, file version, description) in the DLL or EXE.
function(kov_add_version_resource target)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(KOV_RC_FILETYPE VFT_APP)
    set(KOV_RC_FILENAME ${name}${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(KOV_RC_FILETYPE VFT_DLL)
    set(KOV_RC_FILENAME ${CMAKE_SHARED_LIBRARY_PREFIX}${name}${CMAKE_SHARED_LIBRARY_SUFFIX})
  endif()
  set(KOV_RC_DESCRIPTION "${ARG_DESCRIPTION}")
  set(KOV_RC_NAME ${name})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/Packaging/KovVersionInfo.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
