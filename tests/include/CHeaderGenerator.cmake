# orx-cheader writes nothing for lists whose text and compiled rows differ.
# Each case copies the lists, adds its text to the end of one, and expects the
# generator to fail with the reason.
#
#   cmake -DGENERATOR=orx-cheader -DINCLUDE=include -DWORK=folder -P CHeaderGenerator.cmake
set(cases
  # A row the compiler does not see (inside #if 0): the text and the lists differ.
  "#if 0\nTVORX4N_METHOD(tvorx4n_Hidden, ITorvaneOrx4nInput, Hidden)\n#endif\n|tvorx4n_input.def:[0-9]+: tvorx4n_Hidden is not a row the compiler sees"
  # A row over two lines: its name cannot be read from the text.
  "TVORX4N_METHOD(tvorx4n_Split,\n               ITorvaneOrx4nInput, Split)\n|tvorx4n_input.def:[0-9]+: a row that does not end on its line"
  # Text that is neither a row nor a comment.
  "stray text\n|tvorx4n_input.def:[0-9]+: neither a row nor a comment")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 addition)
  list(GET parts 1 expected)
  file(REMOVE_RECURSE ${WORK})
  file(COPY ${INCLUDE}/ DESTINATION ${WORK}/include)
  file(APPEND ${WORK}/include/tvorx4n_input.def "${addition}")
  execute_process(COMMAND ${GENERATOR} ${WORK}/include ${WORK}/tvorx4n.h RESULT_VARIABLE result ERROR_VARIABLE err)
  if(result EQUAL 0 OR EXISTS ${WORK}/tvorx4n.h)
    message(FATAL_ERROR "orx-cheader accepted the lists with:\n${addition}")
  endif()
  if(NOT err MATCHES "${expected}")
    message(FATAL_ERROR "orx-cheader said\n${err}\ninstead of ${expected}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
