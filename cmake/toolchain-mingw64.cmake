# Windows x86-64 from Linux with Debian's mingw-w64, the POSIX-threads variant of the compiler
# (its libstdc++ has std::jthread, std::stop_token and std::move_only_function under -std=c++23).
#
# The DLLs and executables carry libgcc, libstdc++ and winpthread statically, so a Windows machine
# needs no mingw runtime DLL beside them; every binary shares msvcrt's heap. Test executables run
# under Wine, in a prefix of the build folder's own (see VekTesting.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VEK_MINGW_TRIPLE}-windres)
set(VEK_MINGW_OBJDUMP ${VEK_MINGW_TRIPLE}-objdump)

# Target libraries and headers come only from the mingw-w64 sysroot; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VEK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# DLLs carry their Windows names (vekbase.dll, vekgpu.dll) rather than mingw's lib prefix; import
# libraries keep theirs (libvekbase.dll.a). CMake sets the prefix after reading this file, so the
# change is a rules override that it reads once its platform files are in.
set(_vek_generated ${CMAKE_BINARY_DIR}/mingw-toolchain)
file(WRITE ${_vek_generated}/dll-names.cmake
     "set(CMAKE_SHARED_LIBRARY_PREFIX \"\")\nset(CMAKE_SHARED_MODULE_PREFIX \"\")\n")
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${_vek_generated}/dll-names.cmake)

# Wine runs what the build made: the tests (through ctest and test discovery) and vekhost. Debian
# keeps the 64-bit loader in /usr/lib/wine; elsewhere `wine` on PATH does.
find_program(VEK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT VEK_WINE)
  find_program(VEK_WINE NAMES wine64 wine)
endif()
find_program(VEK_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT VEK_WINESERVER)
  find_program(VEK_WINESERVER NAMES wineserver)
endif()
if(VEK_WINE AND VEK_WINESERVER)
  # A writable prefix of this build folder's own; Wine's own chatter off but for errors of process
  # set-up; no prompt to install Wine's .NET and HTML engines, which a console program never needs.
  set(VEK_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
  set(VEK_WINE_ENV WINEPREFIX=${VEK_WINEPREFIX} WINEDEBUG=-all,err+virtual
                   WINEDLLOVERRIDES=mscoree,mshtml=)
  # Wine's server and its system processes outlive a program and keep its standard output open, so a
  # caller that reads that output to its end (ctest) would wait for them to quit after every test.
  # The runner gives the program files for its output, hands their content on as it is written (tail
  # follows them until the program ends, looking for its end every 20 ms rather than tail's default
  # second, which every test and every listing of a test's cases would wait out), and starts the
  # server beforehand, detached, kept a few seconds after its last program. Now and then Wine fails
  # to lay out a new process before the program runs, and says so on its "virtual" channel, the one
  # left on: the runner then starts the program again, up to three times. On a terminal the program
  # runs in the foreground with the terminal as its console, so that its output shows as it comes
  # and Ctrl+C reaches it as a console control event (a console program's stop), as on Windows.
  string(REPLACE ";" " " _vek_env "${VEK_WINE_ENV}")
  file(WRITE ${_vek_generated}/wine-run
       "#!/bin/sh\n"
       "# Runs a Windows program of this build under Wine, in the build folder's prefix.\n"
       "export ${_vek_env}\n"
       "'${VEK_WINESERVER}' -p5 </dev/null >/dev/null 2>&1\n"
       "if [ -t 1 ]; then exec '${VEK_WINE}' \"$@\"; fi\n"
       "out=$(mktemp) && err=$(mktemp) || exit 125\n"
       "trap 'rm -f \"$out\" \"$err\"' EXIT\n"
       "tries=1\n"
       "while :; do\n"
       "  : >\"$out\"; : >\"$err\"\n"
       "  '${VEK_WINE}' \"$@\" >\"$out\" 2>\"$err\" &\n"
       "  program=$!\n"
       "  tail -s 0.02 -c +1 -f --pid=$program \"$out\" &\n"
       "  out_tail=$!\n"
       "  tail -s 0.02 -c +1 -f --pid=$program \"$err\" >&2 &\n"
       "  err_tail=$!\n"
       "  wait $program\n"
       "  status=$?\n"
       "  wait $out_tail $err_tail\n"
       "  [ $status -ne 0 ] && [ $tries -lt 3 ] && grep -q virtual_alloc_first_teb \"$err\" || break\n"
       "  tries=$((tries + 1))\n"
       "done\n"
       "exit $status\n")
  file(CHMOD ${_vek_generated}/wine-run
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                   WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_vek_generated}/wine-run
      CACHE FILEPATH "Runs a Windows executable of this build under Wine")
endif()

# Debian's header-only libraries (fmt, CLI11, nlohmann-json) serve the cross build as they stand,
# seen through a folder that holds only their own headers: /usr/include itself would put glibc's
# headers ahead of mingw's. fmt is used in its header-only form there, as Debian has no mingw build
# of its library.
set(_vek_shims ${_vek_generated})
file(MAKE_DIRECTORY ${_vek_shims}/include ${_vek_shims}/cmake)
foreach(_vek_dir fmt CLI nlohmann)
  if(EXISTS /usr/include/${_vek_dir} AND NOT EXISTS ${_vek_shims}/include/${_vek_dir})
    file(CREATE_LINK /usr/include/${_vek_dir} ${_vek_shims}/include/${_vek_dir} SYMBOLIC)
  endif()
endforeach()
# <package>Config.cmake with an interface target, and the Debian package's own version file, so
# that version requests are answered as on Linux.
function(_vek_header_package package target definitions)
  file(WRITE ${_vek_shims}/cmake/${package}Config.cmake
       "if(NOT TARGET ${target})\n"
       "  add_library(${target} INTERFACE IMPORTED)\n"
       "  set_target_properties(${target} PROPERTIES\n"
       "    INTERFACE_INCLUDE_DIRECTORIES \"${_vek_shims}/include\"\n"
       "    INTERFACE_COMPILE_DEFINITIONS \"${definitions}\")\n"
       "endif()\n")
  file(GLOB _vek_versions /usr/lib/*/cmake/${package}/${package}*-version.cmake
       /usr/lib/*/cmake/${package}/${package}ConfigVersion.cmake
       /usr/share/cmake/${package}/${package}ConfigVersion.cmake)
  if(_vek_versions)
    list(GET _vek_versions 0 _vek_version)
    configure_file(${_vek_version} ${_vek_shims}/cmake/${package}ConfigVersion.cmake COPYONLY)
  endif()
  set(${package}_DIR ${_vek_shims}/cmake CACHE PATH "Header-only ${package} for the cross build")
endfunction()
if(EXISTS /usr/include/fmt)
  _vek_header_package(fmt fmt::fmt "FMT_HEADER_ONLY=1")
endif()
if(EXISTS /usr/include/CLI)
  _vek_header_package(CLI11 CLI11::CLI11 "")
endif()
if(EXISTS /usr/include/nlohmann)
  _vek_header_package(nlohmann_json nlohmann_json::nlohmann_json "")
endif()
