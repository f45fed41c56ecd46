# The driver's layers, lowest first. A layer may include its own files, the
# files of the layers below it and the public header (include/); an include
# of a layer above it, or of a folder outside the driver, fails its build.
set(XELO_LAYERS platform common fpCommon device export)
set(XELO_OUTSIDE_DRIVER sim tools tests bench fuzz server examples)

# The subfolders of a layer that has them, lowest first, in the same rule: a
# subfolder may include itself and the subfolders before it, never one after
# it. The result type and the error history are at the bottom, because every
# other part reports through them; the device object, which drives them all,
# is at the top.
set(XELO_LAYER_PARTS_fpCommon result parameters status document texts tlv deviceobject)

# Sets <out> to the list of folders that the files of <layer>/ (or, given
# <part>, of <layer>/<part>/) may not include: the layers above it, the
# folders outside the driver and the parts of its layer after <part>. A part
# is named both from the repository root and as a climb from a sibling
# ("../<part>/").
function(xelo_refused_includes out layer)
  list(FIND XELO_LAYERS ${layer} index)
  if(index LESS 0)
    message(FATAL_ERROR "xelo_refused_includes: ${layer} is not a layer")
  endif()
  set(refused ${XELO_OUTSIDE_DRIVER})
  list(LENGTH XELO_LAYERS count)
  math(EXPR above "${index} + 1")
  if(above LESS count)
    list(SUBLIST XELO_LAYERS ${above} -1 higher)
    list(PREPEND refused ${higher})
  endif()
  if(ARGC GREATER 2)
    set(part ${ARGV2})
    list(FIND XELO_LAYER_PARTS_${layer} ${part} at)
    if(at LESS 0)
      message(FATAL_ERROR "xelo_refused_includes: ${part} is not a part of ${layer}/ (XELO_LAYER_PARTS_${layer})")
    endif()
    math(EXPR after "${at} + 1")
    list(LENGTH XELO_LAYER_PARTS_${layer} parts)
    set(later "")
    if(after LESS parts)
      list(SUBLIST XELO_LAYER_PARTS_${layer} ${after} -1 later)
    endif()
    foreach(name ${later})
      list(APPEND refused ${layer}/${name} ${name})
    endforeach()
  endif()
  set(${out} ${refused} PARENT_SCOPE)
endfunction()

# Adds a check, run before the given targets compile, that the files of
# <layer>/ (subfolders too) include nothing from above it, and that each of
# its parts includes no part after it.
function(xelo_layer_check layer)
  xelo_refused_includes(refused ${layer})
  xelo_include_check(${layer} "${refused}" "itself, the layers below it and include/" ${ARGN})
  foreach(part ${XELO_LAYER_PARTS_${layer}})
    xelo_refused_includes(refused ${layer} ${part})
    xelo_include_check(${layer}/${part} "${refused}"
      "itself, the parts of ${layer}/ before it, the layers below it and include/" ${ARGN})
  endforeach()
endfunction()

# Adds a check, run before the given targets compile, that the files of
# <folder>/ (subfolders too) include nothing from the folders in <refused>;
# <allowed> says in the failure what it may include.
function(xelo_include_check folder refused allowed)
  list(JOIN refused "|" refused)
  string(REPLACE "/" "-" id ${folder})
  set(dir ${CMAKE_SOURCE_DIR}/${folder})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.hpp ${dir}/*.c ${dir}/*.cpp)
  set(stamp ${CMAKE_BINARY_DIR}/layer-check/${id}.ok)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${folder} -DDIR=${dir} "-DREFUSED=${refused}" "-DALLOWED=${allowed}" -DSTAMP=${stamp}
            -P ${CMAKE_SOURCE_DIR}/cmake/LayerCheck.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/LayerCheck.cmake ${CMAKE_SOURCE_DIR}/cmake/Layers.cmake
    COMMENT "Checking the includes of ${folder}/"
    VERBATIM)
  add_custom_target(xelo_${id}_includes DEPENDS ${stamp})
  foreach(target ${ARGN})
    add_dependencies(${target} xelo_${id}_includes)
  endforeach()
endfunction()

# The hosts' own library (hostkit/) sees the driver only through the public
# header: it may include nothing of the driver's layers or of the programs.
set(XELO_HOSTKIT_REFUSED ${XELO_LAYERS} ${XELO_OUTSIDE_DRIVER})

# One static library for a layer: the sources of <layer>/ and of its parts
# (XELO_LAYER_PARTS_<layer>), linked to the layer below (<below>, empty for
# the lowest). Further arguments name folders of the layer outside the part
# order (platform/'s system folder).
function(xelo_layer layer below)
  if(XELO_LAYER_PARTS_${layer})
    # A new subfolder has to take its place in the order before it builds.
    file(GLOB entries LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/${layer} ${CMAKE_SOURCE_DIR}/${layer}/*)
    foreach(entry ${entries})
      if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${layer}/${entry} AND NOT entry IN_LIST XELO_LAYER_PARTS_${layer})
        message(FATAL_ERROR "${layer}/${entry}/ is not in XELO_LAYER_PARTS_${layer} (cmake/Layers.cmake)")
      endif()
    endforeach()
  endif()
  set(globs ${CMAKE_SOURCE_DIR}/${layer}/*.cpp)
  foreach(sub ${XELO_LAYER_PARTS_${layer}} ${ARGN})
    list(APPEND globs ${CMAKE_SOURCE_DIR}/${layer}/${sub}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  add_library(xelo_${layer} STATIC ${sources})
  if(below)
    target_link_libraries(xelo_${layer} PUBLIC xelo_${below})
  endif()
  xelo_layer_check(${layer} xelo_${layer})
endfunction()
