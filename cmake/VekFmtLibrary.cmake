# The cross build has fmt's headers only (Debian has no mingw build of fmt's library), and the
# toolchain file's fmt::fmt takes them header-only, which compiles fmt's own functions into every
# file that formats: about 2 s a file. Here they are compiled once, into a static library of this
# build's own (fmt_library.cpp), and fmt::fmt hands that on instead. Each binary still carries the
# code it uses, as with the headers alone; nothing changes at run time.
if(NOT CMAKE_CROSSCOMPILING OR NOT TARGET fmt::fmt)
  return()
endif()
get_target_property(_vek_fmt_definitions fmt::fmt INTERFACE_COMPILE_DEFINITIONS)
if(NOT "FMT_HEADER_ONLY=1" IN_LIST _vek_fmt_definitions)
  return()
endif()
get_target_property(_vek_fmt_includes fmt::fmt INTERFACE_INCLUDE_DIRECTORIES)
add_library(vek_fmt_library STATIC ${CMAKE_CURRENT_LIST_DIR}/fmt_library.cpp)
target_include_directories(vek_fmt_library SYSTEM PUBLIC ${_vek_fmt_includes})
list(REMOVE_ITEM _vek_fmt_definitions "FMT_HEADER_ONLY=1")
set_target_properties(fmt::fmt PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS "${_vek_fmt_definitions}"
  INTERFACE_LINK_LIBRARIES vek_fmt_library)
