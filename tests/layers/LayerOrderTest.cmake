# cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P LayerOrderTest.cmake
# Runs the include check of the build over small files, each holding one
# include, with the layer and part order of cmake/Layers.cmake, and fails
# when the check lets through an include it must refuse or refuses one it
# must let through.
cmake_minimum_required(VERSION 3.20)
include(${SOURCE_DIR}/cmake/Layers.cmake)

# <layer> <part or -> <include line> <refused: 1 or 0>
set(cases
  "fpCommon|status|#include \"fpCommon/deviceobject/ufpDevice_.h\"|1"
  "fpCommon|status|#include \"fpCommon/result/ufpResult_.h\"|0"
  "fpCommon|status|#include \"fpCommon/status/ufpStatusTypes.h\"|0"
  "fpCommon|result|#include \"fpCommon/status/ufpStatus.h\"|1"
  "fpCommon|result|#include \"fpCommon/deviceobject/ufpBaseProto_.h\"|1"
  "fpCommon|texts|#include \"fpCommon/status/ufpStatusTypes.h\"|0"
  "fpCommon|texts|#include \"fpCommon/tlv/uTLVUtils.h\"|1"
  "fpCommon|tlv|#include \"../deviceobject/ufpDevice_.h\"|1"
  "fpCommon|tlv|  #  include <fpCommon/deviceobject/ufpDevice_.h>|1"
  "fpCommon|tlv|#include \"fpCommon/document/uPresence.h\"|0"
  "fpCommon|document|#include \"fpCommon/parameters/ufpOptions.h\"|0"
  "fpCommon|parameters|#include \"fpCommon/document/uXMLcommon.h\"|1"
  "fpCommon|deviceobject|#include \"fpCommon/tlv/uRawTLVattributes.h\"|0"
  "fpCommon|deviceobject|#include \"device/uProto.h\"|1"
  "fpCommon|document|#include \"sim/Simulator.h\"|1"
  "fpCommon|-|#include \"common/uLog.h\"|0"
  "common|-|#include \"fpCommon/result/ufpResult_.h\"|1"
  "device|-|#include \"fpCommon/deviceobject/ufpDevice_.h\"|0"
  "device|-|#include \"export/XeloRegistry.h\"|1"
  "export|-|#include \"tools/hostDriver.h\"|1")

set(failures "")
set(n 0)
foreach(row ${cases})
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 layer)
  list(GET fields 1 part)
  list(GET fields 2 line)
  list(GET fields 3 refused)
  math(EXPR n "${n} + 1")
  if(part STREQUAL "-")
    xelo_refused_includes(pattern ${layer})
    set(name ${layer})
  else()
    xelo_refused_includes(pattern ${layer} ${part})
    set(name ${layer}/${part})
  endif()
  list(JOIN pattern "|" pattern)
  set(dir ${WORK_DIR}/case${n})
  file(REMOVE_RECURSE ${dir})
  file(WRITE ${dir}/unit.h "#pragma once\n${line}\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DLAYER=${name} -DDIR=${dir} "-DREFUSED=${pattern}" -DSTAMP=${dir}/ok
            -P ${SOURCE_DIR}/cmake/LayerCheck.cmake
    RESULT_VARIABLE code OUTPUT_QUIET ERROR_VARIABLE message)
  if(code EQUAL 0)
    set(got 0)
  else()
    set(got 1)
    string(REGEX REPLACE "[ \t\r\n]+" " " message "${message}")
    if(NOT message MATCHES "${name}/ may include only itself.* these includes reach above it: ${name}/unit.h: ")
      string(APPEND failures "\n  ${layer}/${part}: '${line}': the check failed otherwise: ${message}")
      continue()
    endif()
  endif()
  if(NOT got EQUAL refused)
    if(refused)
      string(APPEND failures "\n  ${layer}/${part}: '${line}' was let through")
    else()
      string(APPEND failures "\n  ${layer}/${part}: '${line}' was refused: ${message}")
    endif()
  endif()
endforeach()

# Every subfolder of fpCommon/ has its place in the order.
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/fpCommon ${SOURCE_DIR}/fpCommon/*)
foreach(entry ${entries})
  if(IS_DIRECTORY ${SOURCE_DIR}/fpCommon/${entry} AND NOT entry IN_LIST XELO_LAYER_PARTS_fpCommon)
    string(APPEND failures "\n  fpCommon/${entry}/ has no place in XELO_LAYER_PARTS_fpCommon")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "include check:${failures}")
endif()
message(STATUS "include check: ${n} cases as expected")
