# Cross build for Windows x64 with mingw-w64 (Debian: g++-mingw-w64-x86-64).
#
# The -posix compilers use the POSIX thread model (winpthreads): the win32
# model lacks std::mutex and std::thread, which GoogleTest and our libraries need.
# The MinGW runtime (libgcc, libstdc++, winpthreads, libssp) is linked
# statically into every binary, so that only our own DLLs and system DLLs
# sit next to an executable.
#
# Dependencies (opus, speexdsp, tinyxml2, GoogleTest) come from the prefix
# that scripts/windows-deps.sh builds: ${KOV_WIN_DEPS}/root, default
# /var/cache/kov-win-deps/root. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KOV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KOV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KOV_MINGW_TRIPLE}-windres)

if(DEFINED ENV{KOV_WIN_DEPS} AND NOT "$ENV{KOV_WIN_DEPS}" STREQUAL "")
  set(_kov_win_deps_root "$ENV{KOV_WIN_DEPS}/root")
else()
  set(_kov_win_deps_root "/var/cache/kov-win-deps/root")
endif()
set(KOV_WIN_DEPS_ROOT "${_kov_win_deps_root}" CACHE PATH "Prefix holding the cross-built dependencies")

# Look for headers, libraries and packages only in the mingw sysroot and the
# dependency prefix; run build tools from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KOV_MINGW_TRIPLE} "${KOV_WIN_DEPS_ROOT}")
set(CMAKE_PREFIX_PATH "${KOV_WIN_DEPS_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the dependency prefix's .pc files, never the build
# machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${KOV_WIN_DEPS_ROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# M_PI and friends: mingw's <cmath> hides them under strict -std=c++17.
set(CMAKE_C_FLAGS_INIT "-D_USE_MATH_DEFINES")
set(CMAKE_CXX_FLAGS_INIT "-D_USE_MATH_DEFINES")

set(_kov_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_kov_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_kov_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_kov_static_runtime}")

# DLL names without the "lib" prefix.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-rules.cmake)

# Test executables (and GoogleTest discovery) run under Wine. Debian's wine64
# has no preloader to reserve the Windows address ranges, so with address space
# randomisation a process now and then fails at start ("failed to map the
# shared user data"). Wine processes therefore run without randomisation (their
# children inherit it), where the machine allows it.
set(KOV_WINE64 /usr/lib/wine/wine64)
execute_process(COMMAND setarch x86_64 -R true RESULT_VARIABLE _kov_setarch_result OUTPUT_QUIET ERROR_QUIET)
if(_kov_setarch_result EQUAL 0)
  set(CMAKE_CROSSCOMPILING_EMULATOR setarch x86_64 -R ${KOV_WINE64})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KOV_WINE64})
endif()
