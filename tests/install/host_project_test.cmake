# Configures, builds and runs the example host project against an installed vekgpu tree:
#   cmake -DPREFIX=tree -DSOURCE=host_project -DWORK_DIR=dir -DGENERATOR=Ninja
#         [-DTOOLCHAIN_FILE=f] [-DCXX_COMPILER=c] [-DCXX_FLAGS=...] [-DLINKER_FLAGS=...]
#         [-DEMULATOR=runner] [-DEXPECT=regex] -P host_project_test.cmake
# PREFIX may name a folder that holds the tree as its one subfolder (an unpacked package).
cmake_minimum_required(VERSION 3.25)

foreach(var PREFIX SOURCE WORK_DIR GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

if(NOT EXISTS ${PREFIX}/lib/cmake/vekgpu/vekgpuConfig.cmake)
  file(GLOB trees LIST_DIRECTORIES true ${PREFIX}/*/lib/cmake/vekgpu)
  list(LENGTH trees count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "no installed vekgpu tree in ${PREFIX}")
  endif()
  get_filename_component(PREFIX ${trees} DIRECTORY)
  get_filename_component(PREFIX ${PREFIX} DIRECTORY)
  get_filename_component(PREFIX ${PREFIX} DIRECTORY)
endif()

file(REMOVE_RECURSE ${WORK_DIR})
set(args -S ${SOURCE} -B ${WORK_DIR} -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${PREFIX}
         -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if(TOOLCHAIN_FILE)
  # A cross toolchain finds packages only under its own root: the tree is named directly.
  list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -Dvekgpu_DIR=${PREFIX}/lib/cmake/vekgpu)
endif()
if(CXX_COMPILER)
  list(APPEND args -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()
if(CXX_FLAGS)
  list(APPEND args "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
endif()
if(LINKER_FLAGS)
  list(APPEND args "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
endif()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(failed)
    message(FATAL_ERROR "${what} failed (${failed}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run("configuring the host project" ${CMAKE_COMMAND} ${args})
run("building the host project" ${CMAKE_COMMAND} --build ${WORK_DIR})
file(GLOB programs ${WORK_DIR}/host_example ${WORK_DIR}/host_example.exe)
if(NOT programs)
  message(FATAL_ERROR "the host project built no host_example")
endif()
run("running the host project" ${EMULATOR} ${programs})
string(STRIP "${output}" output)
if(NOT DEFINED EXPECT)
  set(EXPECT "^vekgpu 3 [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+-dev\\.g[0-9a-f]+$")
endif()
if(NOT output MATCHES "${EXPECT}")
  message(FATAL_ERROR "the host printed '${output}', expected '${EXPECT}'")
endif()
message(STATUS "the host printed: ${output}")
