# The built vekgpu.dll's export and import tables, read with the cross toolchain's objdump:
#   cmake -DOBJDUMP=... -DCXXFILT=... -DLIBRARY=vekgpu.dll -DWORK_DIR=dir -P export_table_win32.cmake
# The DLL exports the three entry points and the settings group class, the same set as the Linux
# build, and nothing else. It needs no DLL beside the system's and vekbase.dll (the C++ runtime,
# libgcc and winpthread are linked in), and it imports no operator new or delete: its own serve it.
cmake_minimum_required(VERSION 3.25)

foreach(var OBJDUMP CXXFILT LIBRARY WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

# The names of "[Ordinal/Name Pointer] Table" ("\t[   3] name"), the DLL names of the import
# tables ("\tDLL Name: KERNEL32.dll") and the names each of them gives ("\te18ee\t  141  name").
set(section "")
set(exports "")
set(libraries "")
set(imports "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(section exports)
  elseif(line MATCHES "^\tDLL Name: (.+)$")
    set(section imports)
    list(APPEND libraries "${CMAKE_MATCH_1}")
  elseif(line STREQUAL "" OR line MATCHES "^[A-Z]")
    set(section "")
  elseif(section STREQUAL "exports" AND line MATCHES "^\t\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(section STREQUAL "imports" AND line MATCHES "^\t[0-9a-f]+\t +[0-9]+ +(.+)$")
    list(APPEND imports "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT exports OR NOT libraries)
  message(FATAL_ERROR "no export or import table found in:\n${listing}")
endif()

# Demangled, as the Linux check reads its names with nm -C; c++filt reads one name a line.
function(demangle out)
  string(REPLACE ";" "\n" text "${ARGN}")
  file(WRITE ${WORK_DIR}/names.txt "${text}\n")
  execute_process(COMMAND ${CXXFILT} INPUT_FILE ${WORK_DIR}/names.txt
                  OUTPUT_VARIABLE demangled RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${CXXFILT} failed")
  endif()
  string(STRIP "${demangled}" demangled)
  string(REPLACE "\n" ";" demangled "${demangled}")
  set(${out} "${demangled}" PARENT_SCOPE)
endfunction()

demangle(exports ${exports})
list(REMOVE_DUPLICATES exports)
list(SORT exports)
set(expected
    "VekBuildIdentity"
    "VekCreateInterface"
    "VekEnumerateInterfaces"
    "typeinfo for vek::gpu::GraphicsSettings"
    "typeinfo name for vek::gpu::GraphicsSettings"
    "vek::gpu::GraphicsSettings::GraphicsSettings()"
    "vek::gpu::GraphicsSettings::~GraphicsSettings()"
    "vtable for vek::gpu::GraphicsSettings")
list(SORT expected)
set(failures "")
if(NOT exports STREQUAL expected)
  string(REPLACE ";" "\n  " got "${exports}")
  string(REPLACE ";" "\n  " want "${expected}")
  string(APPEND failures "exports:\n  ${got}\nexpected:\n  ${want}\n")
endif()

# System DLLs by their usual names; Windows compares them without regard to case.
set(allowed kernel32.dll msvcrt.dll vekbase.dll)
foreach(library IN LISTS libraries)
  string(TOLOWER "${library}" lower)
  if(NOT lower IN_LIST allowed)
    string(APPEND failures "imports from ${library}, which a Windows machine may lack\n")
  endif()
endforeach()

demangle(imports ${imports})
foreach(name IN LISTS imports)
  if(name MATCHES "^operator (new|delete)")
    string(APPEND failures "imports ${name}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${LIBRARY}:\n${failures}")
endif()
message(STATUS "${LIBRARY}: ${exports}")
