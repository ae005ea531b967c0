# Warnings for the project's own code; errors when VEK_WERROR is on (CI turns it on).
add_compile_options(
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wimplicit-fallthrough -Wmissing-declarations)
if(VEK_WERROR)
  # GCC 12's maybe-uninitialized analysis reports false positives inside the standard library's
  # headers (<regex>, <functional>) in sanitizer builds: it stays a warning there. Clang (the fuzz
  # build) has no such warning.
  add_compile_options(-Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-error=maybe-uninitialized)
  endif()
endif()
