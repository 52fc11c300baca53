# One library target per source folder. Sources are the *.cpp files of the
# folder and its subfolders (framework/ groups its files by concern); a folder
# without sources yet is a header-only (INTERFACE) target.
set(ORX_STATIC_LAYERS "" CACHE INTERNAL "")

function(orx_add_layer name folder)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTERNAL" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  set(target orx_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} ${ARG_EXTERNAL} Threads::Threads)
    orx_apply_warnings(${target})
    set(ORX_STATIC_LAYERS ${ORX_STATIC_LAYERS} ${target} CACHE INTERNAL "")
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_EXTERNAL} Threads::Threads)
  endif()
endfunction()
