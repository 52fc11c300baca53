# Warnings are errors everywhere in the project's own code.
#
# g++ 12 reports false errors inside libstdc++ when it optimises hard: a
# -Wrestrict in char_traits.h (GCC bug 105651, fixed in 13) and, at -O3,
# -Wmaybe-uninitialized in std::basic_string members of aggregates. For that
# compiler only, -Wrestrict is off, and -Wmaybe-uninitialized is off in the
# Release type (-O3); RelWithDebInfo (-O2, the TSan run) keeps it. So every
# build type builds with both compilers.
function(orx_apply_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wimplicit-fallthrough -Wcast-align)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>
                                             $<$<CONFIG:Release>:-Wno-maybe-uninitialized>)
  endif()
endfunction()
