# Warnings for the project's own code; errors when VEK_WERROR is on (CI turns it on).
add_compile_options(
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wimplicit-fallthrough -Wmissing-declarations)
if(VEK_WERROR)
  add_compile_options(-Werror)
endif()
