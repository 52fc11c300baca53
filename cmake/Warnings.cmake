# Warnings are errors everywhere in the project's own code.
function(orx_apply_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wimplicit-fallthrough -Wcast-align)
endfunction()
