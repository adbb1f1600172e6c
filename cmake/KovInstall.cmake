# The install tree: what a host needs, relocatable as a whole.
#   runtime      the platform libraries (Linux: <libdir>, RUNPATH $ORIGIN;
#                Windows: bin/, beside the programs)
#   plugin       the plug-in, loaded by path from KOV_PLUGIN_INSTALL_DIR
#                (Linux: <libdir>/kov-audio, unversioned, RUNPATH $ORIGIN/..;
#                Windows: bin/)
#   development  interface headers (include/kov), SONAME-less links and import
#                libraries, the CMake package KovAudioServer, pkg-config files
#   tools        kov-audio-host (Linux RUNPATH $ORIGIN/<bin to libdir>) and its
#                manual page; on Windows with libsndfile-1.dll beside it
# Every component carries the licence, the notices of the linked libraries and
# the README (Linux: <docdir>; Windows: the top of the tree, with README.txt).
include(CMakePackageConfigHelpers)

get_property(kov_platform_libraries GLOBAL PROPERTY KOV_PLATFORM_LIBRARIES)
set(kov_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/KovAudioServer)
set(kov_plugin_dir ${KOV_PLUGIN_INSTALL_DIR})

if(NOT WIN32)
  set_target_properties(${kov_platform_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
  file(RELATIVE_PATH kov_plugin_to_lib /kov/${kov_plugin_dir} /kov/${CMAKE_INSTALL_LIBDIR})
  string(REGEX REPLACE "/$" "" kov_plugin_to_lib "${kov_plugin_to_lib}")
  set_target_properties(KovAudioServerPlugin PROPERTIES INSTALL_RPATH "$ORIGIN/${kov_plugin_to_lib}")
endif()

install(TARGETS kov_interface ${kov_platform_libraries}
  EXPORT KovAudioServerTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# The plug-in has one name, the one a host loads; nothing links it.
install(TARGETS KovAudioServerPlugin
  EXPORT KovAudioServerTargets
  RUNTIME DESTINATION ${kov_plugin_dir} COMPONENT plugin
  LIBRARY DESTINATION ${kov_plugin_dir} COMPONENT plugin
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)

file(GLOB kov_public_headers ${PROJECT_SOURCE_DIR}/Modules/Include/*.h)
install(FILES ${kov_public_headers} ${PROJECT_BINARY_DIR}/Modules/Include/generated/KovAudioServerVersion.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kov COMPONENT development)

# Licence, notices and README in every component. On Windows they sit at the
# top of the tree under the names Windows users look for, with README.txt.
if(WIN32)
  set(kov_doc_dir .)
  set(kov_licence_name LICENSE.txt)
  set(kov_copyright_name COPYRIGHT.txt)
  set(kov_lgpl_name LGPL-2.1.txt)
else()
  set(kov_doc_dir ${CMAKE_INSTALL_DOCDIR})
  set(kov_licence_name LICENSE)
  set(kov_copyright_name copyright)
  set(kov_lgpl_name LGPL-2.1)
endif()
foreach(component runtime plugin development tools)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${kov_doc_dir}
    RENAME ${kov_licence_name} COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/Packaging/debian/copyright DESTINATION ${kov_doc_dir}
    RENAME ${kov_copyright_name} COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/Packaging/licenses/LGPL-2.1 DESTINATION ${kov_doc_dir}
    RENAME ${kov_lgpl_name} COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${kov_doc_dir} COMPONENT ${component})
  if(WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/Packaging/windows/README.txt DESTINATION ${kov_doc_dir}
      COMPONENT ${component})
  endif()
endforeach()

if(TARGET kov-audio-host)
  kov_add_version_resource(kov-audio-host DESCRIPTION "Kov audio server host simulator")
  if(NOT WIN32)
    file(RELATIVE_PATH kov_bin_to_lib /kov/${CMAKE_INSTALL_BINDIR} /kov/${CMAKE_INSTALL_LIBDIR})
    set_target_properties(kov-audio-host PROPERTIES INSTALL_RPATH "$ORIGIN/${kov_bin_to_lib}")
  endif()
  install(TARGETS kov-audio-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  if(WIN32)
    # The libsndfile DLL the simulator imports, beside it; nothing else uses it.
    install(FILES ${KOV_SNDFILE_DLL} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
  if(NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/Packaging/man/kov-audio-host.1
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()
endif()

# CMake package: find_package(KovAudioServer CONFIG) gives Kov::Interface,
# Kov::HostRuntime, Kov::AudioCodec, Kov::AudioResample, Kov::RingBridge,
# Kov::AuidoServerDevice and Kov::AudioServerPlugin (to load by path:
# $<TARGET_FILE:Kov::AudioServerPlugin>).
install(EXPORT KovAudioServerTargets NAMESPACE Kov:: DESTINATION ${kov_package_dir} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/Packaging/KovAudioServerConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/KovAudioServerConfig.cmake
  INSTALL_DESTINATION ${kov_package_dir})
# Before 1.0 a minor release may change the ABI, as in the SONAMEs.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(kov_compatibility SameMinorVersion)
else()
  set(kov_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/KovAudioServerConfigVersion.cmake
  COMPATIBILITY ${kov_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/package/KovAudioServerConfig.cmake
              ${PROJECT_BINARY_DIR}/package/KovAudioServerConfigVersion.cmake
  DESTINATION ${kov_package_dir} COMPONENT development)

# pkg-config: KovAudioServer (headers, the plug-in's path in the variable
# "plugin") and one file per platform library, each relative to its own folder.
file(RELATIVE_PATH KOV_PC_PREFIX /kov/${CMAKE_INSTALL_LIBDIR}/pkgconfig /kov)
string(REGEX REPLACE "/$" "" KOV_PC_PREFIX "${KOV_PC_PREFIX}")
set(KOV_PC_PLUGIN_DIR ${kov_plugin_dir})
set(KOV_PC_PLUGIN_FILE ${CMAKE_SHARED_LIBRARY_PREFIX}KovAudioServerPlugin${CMAKE_SHARED_LIBRARY_SUFFIX})
configure_file(${PROJECT_SOURCE_DIR}/Packaging/KovAudioServer.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/KovAudioServer.pc @ONLY)
set(kov_pc_files ${PROJECT_BINARY_DIR}/pkgconfig/KovAudioServer.pc)
foreach(lib ${kov_platform_libraries})
  set(KOV_PC_LIBRARY ${lib})
  get_target_property(KOV_PC_EXPORT_NAME ${lib} EXPORT_NAME)
  configure_file(${PROJECT_SOURCE_DIR}/Packaging/KovPlatformLibrary.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
  list(APPEND kov_pc_files ${PROJECT_BINARY_DIR}/pkgconfig/${lib}.pc)
endforeach()
install(FILES ${kov_pc_files} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
