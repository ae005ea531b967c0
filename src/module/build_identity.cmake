# Writes the header that names the build: VERSION, "-dev.g" and the first seven hex digits of the
# source revision, or seven zeros when SOURCE_DIR is not the top of a git checkout (a source
# archive, a tree without git). Run at every build; the header is rewritten only when its text
# changes, so an unchanged revision rebuilds nothing.
#
#   cmake -DSOURCE_DIR=<top of the sources> -DOUTPUT=<header> -DVERSION=<a.b.c.d>
#         [-DGIT_EXECUTABLE=<git>] -P build_identity.cmake
foreach(var SOURCE_DIR OUTPUT VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_identity.cmake needs -D${var}=...")
  endif()
endforeach()

set(hash "0000000")
if(NOT GIT_EXECUTABLE)
  find_program(GIT_EXECUTABLE git)
endif()
# Only the sources' own checkout counts: a tree unpacked somewhere inside another repository must
# not take that repository's revision.
if(GIT_EXECUTABLE AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --verify --quiet HEAD
    OUTPUT_VARIABLE revision
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET
    RESULT_VARIABLE status)
  if(status EQUAL 0 AND revision MATCHES "^[0-9a-f]+$")
    # Exactly seven digits: git's own short form grows when a prefix is ambiguous.
    string(SUBSTRING "${revision}" 0 7 hash)
  endif()
endif()

set(identity "${VERSION}-dev.g${hash}")
string(CONCAT text
  "// Written by build_identity.cmake at every build, from the project version and the revision.\n"
  "#pragma once\n"
  "#define VEKGPU_BUILD_IDENTITY \"${identity}\"\n")

set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
