# Debian packages the platform libraries and tools build on.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
find_package(Threads REQUIRED)
if(CMAKE_CROSSCOMPILING AND WIN32)
  # The Windows cross build (cmake/toolchains/mingw-w64-x86_64.cmake) links the
  # static libraries of scripts/windows-deps.sh. opus is compiled with
  # -fstack-protector-strong, so a static link also needs libssp.
  set_property(TARGET PkgConfig::OPUS APPEND PROPERTY INTERFACE_LINK_LIBRARIES ssp)
  # opus.pc names <includedir>/opus; <opus/opus.h> needs <includedir> itself,
  # which a native build gets from the compiler's default path.
  set_property(TARGET PkgConfig::OPUS APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${OPUS_INCLUDEDIR}")
  if(KOV_BUILD_TOOLS)
    pkg_check_modules(SNDFILE QUIET IMPORTED_TARGET sndfile)
    pkg_check_modules(OGG QUIET IMPORTED_TARGET ogg)
    if(NOT SNDFILE_FOUND OR NOT OGG_FOUND)
      message(STATUS "libsndfile or libogg not found for Windows: the host simulator is not built")
      set(KOV_BUILD_TOOLS OFF)
    else()
      # libsndfile (LGPL-2.1+) is linked as the DLL libsndfile-1.dll, a separate
      # file a user can replace; its import library is what SNDFILE links.
      find_file(KOV_SNDFILE_DLL libsndfile-1.dll PATHS "${SNDFILE_PREFIX}/bin" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
      if(NOT KOV_SNDFILE_DLL OR NOT SNDFILE_LINK_LIBRARIES MATCHES "\\.dll\\.a$")
        message(FATAL_ERROR "no libsndfile-1.dll with its import library in ${SNDFILE_PREFIX}: run scripts/windows-deps.sh")
      endif()
    endif()
  endif()
endif()
if(KOV_BUILD_TOOLS)
  pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
  pkg_check_modules(OGG REQUIRED IMPORTED_TARGET ogg)
endif()
if(KOV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KOV_BUILD_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(STATUS "Google Benchmark not found: benchmarks are not built")
    set(KOV_BUILD_BENCH OFF)
  endif()
endif()
