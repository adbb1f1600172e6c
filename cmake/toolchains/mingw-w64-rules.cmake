# Loaded after CMake's platform rules for the mingw-w64 cross build: DLLs carry
# their Windows names (KovAudioServerPlugin.dll, not libKovAudioServerPlugin.dll).
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")
