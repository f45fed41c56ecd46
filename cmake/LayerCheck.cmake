# cmake -DLAYER=<name> -DDIR=<folder> -DREFUSED=<a|b|...> [-DALLOWED=<text>] -DSTAMP=<file> -P LayerCheck.cmake
# Fails when a file below DIR includes a file of one of the REFUSED folders
# (by the repository-root path, or by a relative path that climbs out).
# LAYER names what is checked: a layer (fpCommon), one of its parts
# (fpCommon/status) or another folder held to the rule (hostkit).
if(NOT DEFINED ALLOWED)
  set(ALLOWED "itself, the layers below it and include/")
endif()
file(GLOB_RECURSE files RELATIVE ${DIR} ${DIR}/*.h ${DIR}/*.hpp ${DIR}/*.c ${DIR}/*.cpp)
list(SORT files)
set(found "")
foreach(name ${files})
  file(STRINGS ${DIR}/${name} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"](\\.\\./)*(${REFUSED})/")
      string(STRIP "${line}" line)
      string(APPEND found "\n  ${LAYER}/${name}: ${line}")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "${LAYER}/ may include only ${ALLOWED}; "
    "these includes reach above it:${found}")
endif()
file(TOUCH ${STAMP})
