# Warnings are errors everywhere in the project's own code, in every build
# type and with both compilers (scripts/build-matrix.sh builds all eight).
#
# One exception, for g++ 12 in the Release type (-O3) only: when it inlines
# libstdc++'s std::string code that hard, it reports two false positives
# inside the standard headers, never in the project's code:
#   - -Wrestrict on the memcpy of char_traits.h under basic_string::assign
#     and append (GCC bugs 105329 and 105651, fixed in later releases), e.g.
#     from platform/os/Path.cpp, Registry.cpp and io/engine/ReadNumbers.cpp;
#   - -Wmaybe-uninitialized in basic_string.h on destroying the std::string
#     members of a table of aggregates, e.g. in tests/platform/visa/Vxi11TransportTest.cpp.
# Debug (-O0), RelWithDebInfo (-O2, the TSan run) and MinSizeRel (-Os) report
# neither and keep both warnings, and clang 14 keeps them everywhere.
function(orx_apply_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wimplicit-fallthrough -Wcast-align)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set(release_cxx $<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:Release>>)
    target_compile_options(${target} PRIVATE $<${release_cxx}:-Wno-restrict> $<${release_cxx}:-Wno-maybe-uninitialized>)
  endif()
endfunction()
