# Warnings every target of ours compiles with, as an interface target.
# KOV_WARNINGS_AS_ERRORS turns them into errors (on in the presets the test
# command uses and in the Windows CI build); off by default so that a newer
# compiler with new warnings still builds the tree for someone installing it.
option(KOV_WARNINGS_AS_ERRORS "Treat compiler warnings in our own targets as errors" OFF)

add_library(kov_warnings INTERFACE)
add_library(Kov::Warnings ALIAS kov_warnings)
if(MSVC)
  target_compile_options(kov_warnings INTERFACE /W4 $<$<BOOL:${KOV_WARNINGS_AS_ERRORS}>:/WX>)
else()
  target_compile_options(kov_warnings INTERFACE -Wall -Wextra $<$<BOOL:${KOV_WARNINGS_AS_ERRORS}>:-Werror>)
endif()
