# The built libvekgpu.so's dynamic section, read with readelf:
#   cmake -DREADELF=... -DLIBRARY=libvekgpu.so [-DSANITIZED=ON] -P dynamic_section_linux.cmake
# The module needs the C and C++ runtimes and the base library at run time, nothing else: a host
# that loads it brings no library of its own for it. A sanitizer build also needs the sanitizer's
# runtime.
cmake_minimum_required(VERSION 3.25)

foreach(var READELF LIBRARY)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${READELF} -d ${LIBRARY} failed")
endif()

# " 0x0000000000000001 (NEEDED)             Shared library: [libc.so.6]"
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${listing}")
set(needed "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" name "${entry}")
  list(APPEND needed "${name}")
endforeach()
if(NOT needed)
  message(FATAL_ERROR "no NEEDED entry found in:\n${listing}")
endif()

# The C runtime (glibc's libraries), the C++ runtime and its support library, the base library.
set(allowed "^(libc|libm|libpthread|libdl|librt)\\.so\\.[0-9]+$" "^ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+$"
            "^libstdc\\+\\+\\.so\\.[0-9]+$" "^libgcc_s\\.so\\.[0-9]+$" "^libvekbase\\.so$")
if(SANITIZED)
  list(APPEND allowed "^lib(a|ub|t|l)san\\.so\\.[0-9]+$")
endif()
set(failures "")
foreach(name IN LISTS needed)
  set(known FALSE)
  foreach(pattern IN LISTS allowed)
    if(name MATCHES "${pattern}")
      set(known TRUE)
    endif()
  endforeach()
  if(NOT known)
    string(APPEND failures "needs ${name}, which a host need not have\n")
  endif()
endforeach()
if(NOT "libvekbase.so" IN_LIST needed)
  string(APPEND failures "does not need libvekbase.so: the block allocator comes from elsewhere\n")
endif()

if(failures)
  message(FATAL_ERROR "${LIBRARY}:\n${failures}")
endif()
message(STATUS "${LIBRARY} needs: ${needed}")
