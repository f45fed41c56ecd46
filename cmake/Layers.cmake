# The driver's layers, lowest first. A layer may include its own files, the
# files of the layers below it and the public header (include/); an include
# of a layer above it, or of a folder outside the driver, fails its build.
set(XELO_LAYERS platform common fpCommon device export)
set(XELO_OUTSIDE_DRIVER sim tools tests bench fuzz server examples)

# Adds a check, run before the given targets compile, that the files of
# <layer>/ (subfolders too) include nothing from above it.
function(xelo_layer_check layer)
  list(FIND XELO_LAYERS ${layer} index)
  if(index LESS 0)
    message(FATAL_ERROR "xelo_layer_check: ${layer} is not a layer")
  endif()
  set(refused ${XELO_OUTSIDE_DRIVER})
  list(LENGTH XELO_LAYERS count)
  math(EXPR above "${index} + 1")
  if(above LESS count)
    list(SUBLIST XELO_LAYERS ${above} -1 higher)
    list(PREPEND refused ${higher})
  endif()
  xelo_include_check(${layer} "${refused}" "itself, the layers below it and include/" ${ARGN})
endfunction()

# Adds a check, run before the given targets compile, that the files of
# <folder>/ (subfolders too) include nothing from the folders in <refused>;
# <allowed> says in the failure what it may include.
function(xelo_include_check folder refused allowed)
  list(JOIN refused "|" refused)
  set(dir ${CMAKE_SOURCE_DIR}/${folder})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.hpp ${dir}/*.c ${dir}/*.cpp)
  set(stamp ${CMAKE_BINARY_DIR}/layer-check/${folder}.ok)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${folder} -DDIR=${dir} "-DREFUSED=${refused}" "-DALLOWED=${allowed}" -DSTAMP=${stamp}
            -P ${CMAKE_SOURCE_DIR}/cmake/LayerCheck.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/LayerCheck.cmake
    COMMENT "Checking the includes of ${folder}/"
    VERBATIM)
  add_custom_target(xelo_${folder}_includes DEPENDS ${stamp})
  foreach(target ${ARGN})
    add_dependencies(${target} xelo_${folder}_includes)
  endforeach()
endfunction()

# The hosts' own library (hostkit/) sees the driver only through the public
# header: it may include nothing of the driver's layers or of the programs.
set(XELO_HOSTKIT_REFUSED ${XELO_LAYERS} ${XELO_OUTSIDE_DRIVER})

# One static library for a layer: the sources of <layer>/ and of the given
# subfolders, linked to the layer below (<below>, empty for the lowest).
function(xelo_layer layer below)
  set(globs ${CMAKE_SOURCE_DIR}/${layer}/*.cpp)
  foreach(sub ${ARGN})
    list(APPEND globs ${CMAKE_SOURCE_DIR}/${layer}/${sub}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  add_library(xelo_${layer} STATIC ${sources})
  if(below)
    target_link_libraries(xelo_${layer} PUBLIC xelo_${below})
  endif()
  xelo_layer_check(${layer} xelo_${layer})
endfunction()
