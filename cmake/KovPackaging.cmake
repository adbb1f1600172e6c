# CPack: the Windows x64 .zip of the install tree (every component, the same
# layout as `cmake --install`). scripts/package.sh runs it, with the Debian
# packages, which it assembles from `cmake --install --component` itself.
if(NOT WIN32)
  return()
endif()
set(CPACK_PACKAGE_NAME kov-audio-server)
set(CPACK_PACKAGE_VENDOR "Kov Audio Team")
set(CPACK_PACKAGE_CONTACT "Kov Audio Team <audio@kov.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Audio server plug-in for a remote-desktop host, its platform libraries and the host simulator")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/Packaging/windows/README.txt)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# The build's flags (the ones the Wine suite tests), without the debug
# information in what ships.
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime plugin development tools)
set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})

include(CPack)
