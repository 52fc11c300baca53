# What libtvorx4n.so exports, and nothing else: the tvorx4n_ functions that
# the C header declares (the header is made from the export lists of
# include/, so the list never drifts from them), the module entry points, and
# the functions of the COM runtime, whose headers (platform/com) are
# installed for the driver's C++ clients. Everything else stays inside:
# template instances, type information, and the GNU-unique objects of inline
# and template statics, which the loader would otherwise bind across two
# copies of the library in one process whatever their visibility asks.
#
# Two uses, in script mode:
#
#   cmake -DHEADER=tvorx4n.h -DMAP=out.map -P Exports.cmake
#       writes the linker version script of that list;
#   cmake -DHEADER=tvorx4n.h -DLIBRARY=lib.so -DREADELF=readelf -DCXXFILT=c++filt -P Exports.cmake
#       compares the library's dynamic symbol table with that list and fails
#       naming each symbol that is defined there but not in the list, each
#       one of the list that is not defined there, and each GNU-unique one.
#
# ENTRY_POINTS and RUNTIME replace the two lists below (for the check's own
# test).

# The module entry points, which module/ defines: the class objects, unload,
# registration, per-user installation and the type library.
set(ORX_MODULE_ENTRY_POINTS DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer DllInstall
    DllGetTypeLib)

# The COM runtime (platform/com): its functions, as patterns of their
# demangled names (* any text, [A-Z] a capital) that a version script takes
# unquoted. Its inline functions and constants (the interface IDs) are no
# part of it: a client compiles its own from the headers.
set(ORX_COM_RUNTIME
    AtlReportError* CLSIDFromProgID* Co[A-Z]* CreateErrorInfo* GetErrorInfo* SetErrorInfo* LoadRegTypeLib*
    LoadTypeLib* ProgIDFromCLSID* QueryPathOfRegTypeLib* SafeArray[A-Z]* Sys[A-Z]* Var[A-Z]* Variant[A-Z]* com::*)

# The tvorx4n_ functions that the generated C header declares, in the order
# it declares them, into out.
function(orx_header_functions header out)
  file(STRINGS ${header} lines REGEX "^TVORX4N_API [A-Za-z0-9_]+ tvorx4n_[A-Za-z0-9_]+\\(")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^TVORX4N_API [A-Za-z0-9_]+ (tvorx4n_[A-Za-z0-9_]+)\\(.*" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The rest runs only as the script itself.
if(NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  return()
endif()

if(NOT DEFINED ENTRY_POINTS)
  set(ENTRY_POINTS ${ORX_MODULE_ENTRY_POINTS})
endif()
if(NOT DEFINED RUNTIME)
  set(RUNTIME ${ORX_COM_RUNTIME})
endif()
orx_header_functions(${HEADER} api)
if(NOT api)
  message(FATAL_ERROR "${HEADER} declares no function")
endif()
list(APPEND api ${ENTRY_POINTS})
list(SORT api)

if(DEFINED MAP)
  list(JOIN api ";\n    " globals)
  set(patterns "")
  foreach(pattern IN LISTS RUNTIME)
    string(APPEND patterns "      ${pattern};\n")
  endforeach()
  file(WRITE ${MAP} "/* Made by cmake/Exports.cmake from ${HEADER}: the library's API, and no more. */\n"
                    "{\n  global:\n    ${globals};\n    extern \"C++\" {\n${patterns}    };\n  local:\n    *;\n};\n")
  return()
endif()

execute_process(COMMAND ${READELF} --dyn-syms --wide ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${READELF} cannot read ${LIBRARY}")
endif()
# Rows: Num: Value Size Type Bind Vis Ndx Name. A defined symbol has a
# section index; the null symbol has no name.
string(REPLACE "\n" ";" rows "${table}")
set(exported "")
set(unique "")
foreach(row IN LISTS rows)
  if(row MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9]+ ([A-Z_]+) +([A-Z_]+) +[A-Z_]+ +([A-Z]+|[0-9]+) +([^ ]+)")
    set(bind ${CMAKE_MATCH_2})
    if(NOT CMAKE_MATCH_3 STREQUAL "UND")
      string(REGEX REPLACE "@.*" "" name "${CMAKE_MATCH_4}")
      list(APPEND exported ${name})
      if(bind STREQUAL "UNIQUE")
        list(APPEND unique ${name})
      endif()
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES exported)
list(SORT exported)
set(extra ${exported})
list(REMOVE_ITEM extra ${api})
set(missing ${api})
if(exported)
  list(REMOVE_ITEM missing ${exported})
endif()

# The runtime's patterns as regular expressions of whole demangled names.
set(runtimeExpressions "")
foreach(pattern IN LISTS RUNTIME)
  string(REGEX REPLACE "([().+?^$|\\\\])" "\\\\\\1" expression "${pattern}")
  string(REPLACE "*" ".*" expression "${expression}")
  list(APPEND runtimeExpressions "^${expression}$")
endforeach()
set(problems "")
foreach(name IN LISTS extra)
  execute_process(COMMAND ${CXXFILT} ${name} OUTPUT_VARIABLE demangled OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(ofTheRuntime FALSE)
  foreach(expression IN LISTS runtimeExpressions)
    if(demangled MATCHES "${expression}")
      set(ofTheRuntime TRUE)
    endif()
  endforeach()
  if(NOT ofTheRuntime)
    string(APPEND problems "${name} (${demangled}): exported, but no function of the API\n")
  endif()
endforeach()
foreach(name IN LISTS unique)
  string(APPEND problems "${name}: a GNU-unique symbol, which binds across copies of the library\n")
endforeach()
foreach(name IN LISTS missing)
  string(APPEND problems "${name}: of the API, but not exported\n")
endforeach()
if(problems)
  # One line a symbol, as written (a fatal error's text would be wrapped).
  message(NOTICE "${LIBRARY} does not export exactly its API:\n${problems}")
  message(FATAL_ERROR "${LIBRARY}: its dynamic symbol table is not its API")
endif()
list(LENGTH exported count)
message(STATUS "${LIBRARY}: exports exactly its API, ${count} symbols")
