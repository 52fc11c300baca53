# A C++ client compiled for C++17 (the default of g++ 12 and clang 14): each
# C++ header of the installed tree stops it with one error, a fatal one, that
# names C++20 and the flag, whatever header it includes first; the C header
# still compiles.
#
#   cmake -DCXX=c++ -DC_HEADER_DIR=dir -DWORK=dir -DSOURCE=repo -P OlderStandard.cmake
file(MAKE_DIRECTORY ${WORK})
set(includes -I${C_HEADER_DIR} -I${SOURCE}/include -I${SOURCE})
foreach(header TorvaneOrx4n.h platform/com/Bstr.h platform/com/Object.h platform/visa/VisaCom.h)
  string(MAKE_C_IDENTIFIER ${header} name)
  file(WRITE ${WORK}/${name}.cpp "#include \"${header}\"\nint main() { return 0; }\n")
  execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only ${includes} ${WORK}/${name}.cpp
                  RESULT_VARIABLE failed ERROR_VARIABLE output OUTPUT_VARIABLE output)
  if(NOT failed)
    message(FATAL_ERROR "${header} compiled as C++17")
  endif()
  string(REGEX MATCHALL ":[0-9]+:[0-9]+: (fatal )?error:" errors "${output}")
  list(LENGTH errors count)
  if(NOT count EQUAL 1 OR NOT output MATCHES ": fatal error: '?tvorx4n: the COM headers need C\\+\\+20: compile with -std=c\\+\\+20")
    message(FATAL_ERROR "${header} as C++17 gave ${count} errors, not the one that names C++20:\n${output}")
  endif()
endforeach()
file(WRITE ${WORK}/c_header.cpp "#include \"tvorx4n.h\"\nint main() { return 0; }\n")
execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -Wall -Wextra -Werror ${includes} ${WORK}/c_header.cpp
                RESULT_VARIABLE failed ERROR_VARIABLE output OUTPUT_VARIABLE output)
if(failed)
  message(FATAL_ERROR "tvorx4n.h does not compile as C++17:\n${output}")
endif()
