# vek_room_tests(PREFIX LIBS lib... [TIMEOUT seconds]): every *_test.cpp beside the calling
# CMakeLists.txt becomes one test executable named PREFIX_<file>, linked with LIBS, its cases with
# vek_add_test's TIMEOUT. A file named *_alloc_test.cpp also gets the module's allocation routing,
# so that the block allocator's accounting sees every allocation.
function(vek_room_tests prefix)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    set(libs ${ARG_LIBS})
    if(stem MATCHES "_alloc_test$")
      if(NOT TARGET vek::allocation_routing)
        continue()
      endif()
      list(APPEND libs vek::allocation_routing)
    endif()
    vek_add_test(${prefix}_${stem} SOURCES ${test} LIBS ${libs} TIMEOUT ${ARG_TIMEOUT})
    if(stem MATCHES "_alloc_test$")
      # The test counts the allocations its own code makes: keep the optimiser from removing
      # new/delete pairs whose blocks do not escape.
      target_compile_options(${prefix}_${stem} PRIVATE -fno-allocation-dce)
    endif()
  endforeach()
endfunction()
