# What `cmake --install` lays out for a host author, and the packages CPack makes of it:
#
#   bin/      vekcheck (when it is built); on Windows also vekgpu.dll and vekbase.dll
#   lib/      libvekgpu.so and libvekbase.so (Linux)
#   include/vekgpu/interfaces/   the interfaces host and module share (interfaces/module.h, ...)
#   include/vekgpu/host/         the contracts a host implements for the module (host/log.h, ...)
#   lib/cmake/vekgpu/            the package configuration: find_package(vekgpu CONFIG) gives the
#                                target vekgpu::vekgpu (the headers) and VEKGPU_MODULE_FILE
#
# The base library goes with the module, which needs it at run time; on Linux the module finds it
# beside itself ($ORIGIN), and vekcheck finds both in ../lib.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VEKGPU_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vekgpu)
set(VEKGPU_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vekgpu)

# The headers as one interface target, which the package exports as vekgpu::vekgpu.
add_library(vekgpu_headers INTERFACE)
set_target_properties(vekgpu_headers PROPERTIES EXPORT_NAME vekgpu)
target_include_directories(vekgpu_headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
  $<INSTALL_INTERFACE:${VEKGPU_INSTALL_INCLUDEDIR}>)
target_compile_features(vekgpu_headers INTERFACE cxx_std_23)
install(TARGETS vekgpu_headers EXPORT vekgpuTargets)
install(EXPORT vekgpuTargets NAMESPACE vekgpu:: DESTINATION ${VEKGPU_INSTALL_CMAKEDIR})
foreach(room interfaces host)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/${room} DESTINATION ${VEKGPU_INSTALL_INCLUDEDIR}
          FILES_MATCHING PATTERN "*.h")
endforeach()

# The module and the base library: run-time files only, no import libraries, as nothing links them.
if(TARGET vekgpu AND TARGET vekbase)
  if(NOT WIN32)
    set_target_properties(vekgpu PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  install(TARGETS vekgpu vekbase
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)
  if(WIN32)
    set(VEKGPU_MODULE_INSTALL_FILE ${CMAKE_INSTALL_BINDIR}/vekgpu.dll)
  else()
    set(VEKGPU_MODULE_INSTALL_FILE ${CMAKE_INSTALL_LIBDIR}/libvekgpu.so)
  endif()
endif()

# The validator, built by tools/ once it is there.
if(TARGET vekcheck)
  if(NOT WIN32)
    set_target_properties(vekcheck PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  install(TARGETS vekcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vekgpuConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vekgpuConfig.cmake
  INSTALL_DESTINATION ${VEKGPU_INSTALL_CMAKEDIR}
  PATH_VARS VEKGPU_INSTALL_INCLUDEDIR VEKGPU_MODULE_INSTALL_FILE)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vekgpuConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vekgpuConfig.cmake ${PROJECT_BINARY_DIR}/vekgpuConfigVersion.cmake
        DESTINATION ${VEKGPU_INSTALL_CMAKEDIR})

# cpack (or `cmake --build --preset X --target package`): a .tar.gz on Linux, a .zip for Windows,
# each holding the layout above under one folder named after the package.
set(CPACK_PACKAGE_NAME vekgpu)
set(CPACK_PACKAGE_VENDOR vekgpu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "The vekgpu graphics module, its interfaces and vekcheck")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
