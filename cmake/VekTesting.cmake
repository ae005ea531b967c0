# vek_add_test(NAME SOURCES a.cpp b.cpp LIBS lib...): one GoogleTest executable, its cases
# discovered when ctest runs so that a cross build can list them through its emulator.
find_package(GTest REQUIRED)
include(GoogleTest)

function(vek_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300)
endfunction()
