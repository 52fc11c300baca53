# Checks the layering of the sources against the layer list, as a CTest test:
#
#   cmake -DROOT=<source tree> [-DLAYERS=<file>] -P cmake/CheckLayers.cmake
#
# The layers are the orx_add_layer(<name> <folder> DEPS ...) lines of LAYERS
# (default ROOT/CMakeLists.txt), one line each. Every file of a layer's
# folder and its subfolders may include only headers of its own folder or of
# a layer that it links, directly or through the layers it links: never a
# header of a higher layer, a sibling, or a folder that is no layer (module/,
# tools/, tests/).
# And a layer links only what it includes: each layer named after its DEPS
# has a header that some file of the folder includes, so that no layer drags
# in a higher one's link line unseen.
#
# A quoted include is looked up from ROOT, then from ROOT/include (the public
# headers' folder is on the include path), then from the including file's
# folder. Each problem is one line naming the file and the include; the
# script fails when there is any.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "CheckLayers.cmake needs -DROOT=<source tree>")
endif()
if(NOT LAYERS)
  set(LAYERS ${ROOT}/CMakeLists.txt)
endif()

# Headers of a higher layer that any layer may include: plain C leaves that
# include nothing of the project. include/tvorx4n_types.h gives the IVI and
# VISA type names to platform/ivi/VisaTypes.h and to the C header alike.
set(leaf_headers include/tvorx4n_types.h)

# The layer list: folder, name and direct DEPS of each layer.
file(STRINGS ${LAYERS} layer_lines REGEX "^orx_add_layer\\(")
set(names "")
foreach(line IN LISTS layer_lines)
  string(REGEX REPLACE "^orx_add_layer\\(([^)]*)\\).*$" "\\1" args "${line}")
  string(REGEX REPLACE "[ \t]+" ";" args "${args}")
  list(POP_FRONT args name folder)
  set(deps "")
  set(in_deps FALSE)
  foreach(arg IN LISTS args)
    if(arg STREQUAL "DEPS")
      set(in_deps TRUE)
    elseif(arg STREQUAL "EXTERNAL")
      set(in_deps FALSE)
    elseif(in_deps)
      string(REGEX REPLACE "^orx_" "" dep "${arg}")
      list(APPEND deps ${dep})
    endif()
  endforeach()
  list(APPEND names ${name})
  set(folder_${name} ${folder})
  set(deps_${name} ${deps})
  set(layer_of_${folder} ${name})
endforeach()
if(NOT names)
  message(FATAL_ERROR "${LAYERS} lists no orx_add_layer lines")
endif()

# What each layer reaches: itself and everything its DEPS reach. A layer's
# DEPS come before it in the list, so one pass in list order is enough.
foreach(name IN LISTS names)
  set(reach_${name} ${name})
  foreach(dep IN LISTS deps_${name})
    if(NOT DEFINED reach_${dep})
      message(SEND_ERROR "layer ${name} links ${dep}, which is no layer listed before it")
      continue()
    endif()
    list(APPEND reach_${name} ${reach_${dep}})
  endforeach()
  list(REMOVE_DUPLICATES reach_${name})
endforeach()

set(problems "")
foreach(name IN LISTS names)
  set(folder ${folder_${name}})
  set(included_layers "")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/${folder}/*)
  list(SORT files)
  foreach(file IN LISTS files)
    if(NOT file MATCHES "\\.(h|cpp|c|def|inc)$")
      continue()
    endif()
    file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" include "${line}")
      if(EXISTS ${ROOT}/${include} AND NOT IS_DIRECTORY ${ROOT}/${include})
        set(target ${include})
      elseif(EXISTS ${ROOT}/include/${include})
        set(target include/${include})
      elseif(EXISTS ${ROOT}/${folder}/${include})
        set(target ${folder}/${include})
      else()
        list(APPEND problems "${file}: includes \"${include}\", which is no file of the tree")
        continue()
      endif()
      cmake_path(NORMAL_PATH target)
      if(target IN_LIST leaf_headers)
        continue()
      endif()
      # The layer whose folder holds the header, or one of its parents.
      cmake_path(GET target PARENT_PATH target_folder)
      while(NOT DEFINED layer_of_${target_folder} AND NOT target_folder STREQUAL "")
        cmake_path(GET target_folder PARENT_PATH target_folder)
      endwhile()
      if(NOT DEFINED layer_of_${target_folder})
        list(APPEND problems "${file}: includes \"${include}\", which belongs to no layer")
        continue()
      endif()
      set(target_layer ${layer_of_${target_folder}})
      if(NOT target_layer IN_LIST reach_${name})
        list(APPEND problems
          "${file}: includes \"${include}\" of layer ${target_layer}, which ${name} does not link")
        continue()
      endif()
      list(APPEND included_layers ${target_layer})
    endforeach()
  endforeach()
  foreach(dep IN LISTS deps_${name})
    if(DEFINED reach_${dep} AND NOT dep IN_LIST included_layers)
      list(APPEND problems "${folder}: links orx_${dep} but includes none of its headers")
    endif()
  endforeach()
endforeach()

# A leaf stays a leaf: it includes nothing of the project.
foreach(leaf IN LISTS leaf_headers)
  if(EXISTS ${ROOT}/${leaf})
    file(STRINGS ${ROOT}/${leaf} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    if(lines)
      list(APPEND problems "${leaf}: a leaf header that any layer includes, but it includes ${lines}")
    endif()
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n" text)
  message(NOTICE "${text}")  # as is: one problem a line, never re-wrapped
  list(LENGTH problems count)
  message(FATAL_ERROR "${count} includes or links against the layering")
endif()
list(LENGTH names count)
message(STATUS "Layering holds: ${count} layers, every include downward, every link included")
