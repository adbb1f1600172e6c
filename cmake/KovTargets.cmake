# Helpers for the shared libraries of this tree.

# Shared libraries hide everything but what their export macro marks.
function(kov_hidden_visibility target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# kov_add_platform_library(<target> ALIAS <Kov::Name> BUILD_MACRO <KOV_..._BUILD>
#                          DESCRIPTION <text> SOURCES <files...>
#                          [LIBS <private libraries...>])
# One shared library of the host platform: only what its export macro marks is
# visible, the shared interface headers are public, its own src/ is private.
# Installed and exported as <Kov::Name>, versioned (SONAME, Windows resource).
function(kov_add_platform_library target)
  cmake_parse_arguments(ARG "" "ALIAS;BUILD_MACRO;DESCRIPTION" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  add_library(${ARG_ALIAS} ALIAS ${target})
  string(REPLACE "Kov::" "" export_name ${ARG_ALIAS})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
  kov_version_shared_library(${target})
  kov_add_version_resource(${target} DESCRIPTION "${ARG_DESCRIPTION}")
  set_property(GLOBAL APPEND PROPERTY KOV_PLATFORM_LIBRARIES ${target})
  target_compile_definitions(${target} PRIVATE ${ARG_BUILD_MACRO})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC Kov::Interface PRIVATE Kov::Warnings ${ARG_LIBS})
  kov_hidden_visibility(${target})
endfunction()
