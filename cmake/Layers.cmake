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

# Sets <out> to the folders (a|b|...) that the files of <layer>/ (or, given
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
  list(JOIN refused "|" refused)
  set(${out} ${refused} PARENT_SCOPE)
endfunction()

# A custom command that runs the include check over <dir> and leaves <stamp>.
function(xelo_include_check_command stamp name dir refused)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.hpp ${dir}/*.c ${dir}/*.cpp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${name} -DDIR=${dir} "-DREFUSED=${refused}" -DSTAMP=${stamp}
            -P ${CMAKE_SOURCE_DIR}/cmake/LayerCheck.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/LayerCheck.cmake ${CMAKE_SOURCE_DIR}/cmake/Layers.cmake
    COMMENT "Checking the includes of ${name}/"
    VERBATIM)
endfunction()

# Adds a check, run before the given targets compile, that the files of
# <layer>/ (subfolders too) include nothing from above it, and that each of
# its parts includes no part after it.
function(xelo_layer_check layer)
  xelo_refused_includes(refused ${layer})
  set(stamps ${CMAKE_BINARY_DIR}/layer-check/${layer}.ok)
  xelo_include_check_command(${stamps} ${layer} ${CMAKE_SOURCE_DIR}/${layer} "${refused}")
  foreach(part ${XELO_LAYER_PARTS_${layer}})
    xelo_refused_includes(refused ${layer} ${part})
    set(stamp ${CMAKE_BINARY_DIR}/layer-check/${layer}-${part}.ok)
    xelo_include_check_command(${stamp} ${layer}/${part} ${CMAKE_SOURCE_DIR}/${layer}/${part} "${refused}")
    list(APPEND stamps ${stamp})
  endforeach()
  add_custom_target(xelo_${layer}_includes DEPENDS ${stamps})
  foreach(target ${ARGN})
    add_dependencies(${target} xelo_${layer}_includes)
  endforeach()
endfunction()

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
