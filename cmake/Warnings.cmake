# Warnings are errors everywhere in the project's own code.
#
# g++ 12 reports false -Wrestrict errors inside libstdc++'s char_traits.h at
# -O3 (GCC bug 105651, fixed in 13): -Wrestrict is off for that compiler only,
# so every build type builds with both compilers.
function(orx_apply_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wimplicit-fallthrough -Wcast-align)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
  endif()
endfunction()
