# Warnings every target of ours compiles with, as an interface target.
add_library(kov_warnings INTERFACE)
add_library(Kov::Warnings ALIAS kov_warnings)
if(MSVC)
  target_compile_options(kov_warnings INTERFACE /W4)
else()
  target_compile_options(kov_warnings INTERFACE -Wall -Wextra)
endif()
