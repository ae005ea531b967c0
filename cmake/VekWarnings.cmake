# Warnings for the project's own code; errors when VEK_WERROR is on (CI turns it on).
add_compile_options(
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wimplicit-fallthrough -Wmissing-declarations)
if(VEK_WERROR)
  # GCC 12's maybe-uninitialized analysis reports false positives inside the standard library's
  # headers (<regex>, <functional>) in sanitizer builds: it stays a warning there.
  add_compile_options(-Werror -Wno-error=maybe-uninitialized)
endif()
