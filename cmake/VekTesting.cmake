# vek_add_test(NAME SOURCES a.cpp b.cpp LIBS lib... [TIMEOUT seconds] [COST n]): one GoogleTest
# executable, its cases discovered when ctest runs so that a cross build can list them through its
# emulator. Each case may take TIMEOUT seconds (300 unless given): a room whose cases wait on the
# module gives a bound that fits them, so that a hang ends well before that. COST, for an
# executable whose cases take seconds each, has ctest start them before the quick ones (ctest's
# own record of the last run's times does that too, but a fresh build has none), so that they run
# beside the others rather than after them.
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  # No GoogleTest binaries exist for the cross target: build them from Debian's sources, with
  # their own flags rather than the project's warnings.
  set(_vek_gtest_source /usr/src/googletest)
  if(NOT EXISTS ${_vek_gtest_source}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources missing in ${_vek_gtest_source} (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${_vek_gtest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(_vek_lib gtest gtest_main gmock gmock_main)
    set_target_properties(${_vek_lib} PROPERTIES COMPILE_OPTIONS "-w")
    if(NOT TARGET GTest::${_vek_lib})
      add_library(GTest::${_vek_lib} ALIAS ${_vek_lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()

# A Windows build's tests run under Wine in the build folder's own prefix, through the runner the
# toolchain file writes. Wine's first start makes the prefix and takes seconds, so the build does it
# once, before any test runs, rather than the first test inside its time limit. The runner keeps
# Wine's lingering processes off the build's output, so the step ends with wineboot.
if(CMAKE_CROSSCOMPILING AND WIN32 AND VEK_WINEPREFIX AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(_vek_wine_stamp ${VEK_WINEPREFIX}/vek-prefix-ready)
  add_custom_command(
    OUTPUT ${_vek_wine_stamp}
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init
    COMMAND ${CMAKE_COMMAND} -E touch ${_vek_wine_stamp}
    COMMENT "Making the Wine prefix ${VEK_WINEPREFIX}"
    VERBATIM)
  add_custom_target(vek_wine_prefix ALL DEPENDS ${_vek_wine_stamp})
endif()

function(vek_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;COST" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_COST)
    list(APPEND properties COST ${ARG_COST})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  if(TARGET vek_wine_prefix)
    add_dependencies(${name} vek_wine_prefix)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${properties})
endfunction()
