# Lays out the install tree of a build afresh, as `cmake --install` or as CPack's package unpacked,
# and checks that it holds what a host author needs and nothing of the build's own:
#   cmake -DMODE=tree|package -DBUILD_DIR=build -DTREE=dir -DMODULE=lib/libvekgpu.so
#         -DBASE=lib/libvekbase.so [-DVEKCHECK=bin/vekcheck] [-DCPACK=cpack] -P lay_out.cmake
# A package holds the tree under one folder named after it; TREE then holds that folder.
cmake_minimum_required(VERSION 3.25)

foreach(var MODE BUILD_DIR TREE MODULE BASE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(failed)
    message(FATAL_ERROR "${what} failed (${failed}):\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${TREE})
if(MODE STREQUAL "tree")
  run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${TREE})
  set(root ${TREE})
elseif(MODE STREQUAL "package")
  set(out ${TREE}-out)
  file(REMOVE_RECURSE ${out})
  run("cpack" ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${out})
  file(GLOB archives ${out}/*.tar.gz ${out}/*.zip)
  list(LENGTH archives count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made ${count} archives in ${out}: ${archives}")
  endif()
  file(MAKE_DIRECTORY ${TREE})
  run("unpacking ${archives}" ${CMAKE_COMMAND} -E chdir ${TREE} ${CMAKE_COMMAND} -E tar xf ${archives})
  file(GLOB root LIST_DIRECTORIES true ${TREE}/*)
  list(LENGTH root count)
  get_filename_component(name ${archives} NAME)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${name} holds no single top folder")
  endif()
  string(REGEX REPLACE "\\.(tar\\.gz|zip)$" "" stem "${name}")
  get_filename_component(top ${root} NAME)
  if(NOT top STREQUAL stem)
    message(FATAL_ERROR "${name} unpacks into ${top}")
  endif()
else()
  message(FATAL_ERROR "MODE is tree or package, not ${MODE}")
endif()

set(expected ${MODULE} ${BASE}
    include/vekgpu/interfaces/interface.h include/vekgpu/interfaces/module.h
    include/vekgpu/interfaces/module_exports.h include/vekgpu/interfaces/graphics_system.h
    include/vekgpu/interfaces/graphics_control.h include/vekgpu/host/error.h
    include/vekgpu/host/interface_factory.h include/vekgpu/host/log.h include/vekgpu/host/ui.h
    include/vekgpu/host/driver.h include/vekgpu/host/settings_registry.h
    lib/cmake/vekgpu/vekgpuConfig.cmake lib/cmake/vekgpu/vekgpuConfigVersion.cmake
    lib/cmake/vekgpu/vekgpuTargets.cmake)
if(VEKCHECK)
  list(APPEND expected ${VEKCHECK})
endif()
set(failures "")
foreach(file IN LISTS expected)
  if(NOT EXISTS ${root}/${file})
    string(APPEND failures "missing ${file}\n")
  endif()
endforeach()
# Only the files of a host author: no import library, no test, no object of the build.
file(GLOB_RECURSE present RELATIVE ${root} ${root}/*)
foreach(file IN LISTS present)
  if(file MATCHES "\\.(a|lib|o|obj)$" OR file MATCHES "_test(\\.exe)?$" OR file MATCHES "^include/vekgpu/(interfaces|host)/.*[^h]$")
    string(APPEND failures "holds ${file}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${root}:\n${failures}")
endif()
list(SORT present)
string(REPLACE ";" "\n  " listing "${present}")
message(STATUS "${root}:\n  ${listing}")
