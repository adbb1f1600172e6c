include(GoogleTest)

# kov_add_gtest(<name> SOURCES <files...> LIBS <targets...> [TIMEOUT <s>] [SERIAL])
# One GoogleTest executable, its cases registered in CTest one by one.
# SERIAL: its cases run while no other test runs (timing bounds that a loaded
# machine would blur).
function(kov_add_gtest name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads Kov::Warnings)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${ARG_SERIAL})
endfunction()
