# Third-party code compiled from Debian source packages, fetched with
# `apt-get source` at configure time into a folder shared by every build
# tree (never into the repository; scripts/setup.sh enables the deb-src
# entries it needs).
#
# pugixml is compiled into the one file of the driver that uses it (header-
# only mode): the XML layer then walks elements and attributes without a
# call per step, which is most of what reading a host document costs. The
# same source serves the Linux and the Windows builds.

set(XELO_DEBIAN_SRC_DIR ${CMAKE_SOURCE_DIR}/build/debian-src CACHE PATH "Debian source packages compiled into the driver")

# Fetches and unpacks a source package once; sets <var> to its folder.
function(xelo_debian_source package pattern var)
  file(MAKE_DIRECTORY ${XELO_DEBIAN_SRC_DIR})
  # Build trees configured side by side fetch one after the other.
  file(LOCK ${XELO_DEBIAN_SRC_DIR}/.lock GUARD FUNCTION TIMEOUT 900)
  file(GLOB found LIST_DIRECTORIES true ${XELO_DEBIAN_SRC_DIR}/${pattern})
  if(NOT found)
    message(STATUS "Fetching Debian source package ${package}")
    execute_process(COMMAND apt-get source ${package}
      WORKING_DIRECTORY ${XELO_DEBIAN_SRC_DIR}
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    file(GLOB found LIST_DIRECTORIES true ${XELO_DEBIAN_SRC_DIR}/${pattern})
    if(NOT found)
      message(FATAL_ERROR "apt-get source ${package} failed (${rc}): ${err}\n"
        "scripts/setup.sh enables the deb-src entries it needs.")
    endif()
  endif()
  list(GET found 0 dir)
  set(${var} ${dir} PARENT_SCOPE)
endfunction()

xelo_debian_source(pugixml "pugixml-[0-9]*" XELO_PUGIXML_DIR)
add_library(xelo_pugixml INTERFACE)
target_include_directories(xelo_pugixml SYSTEM INTERFACE ${XELO_PUGIXML_DIR}/src)
target_compile_definitions(xelo_pugixml INTERFACE PUGIXML_HEADER_ONLY)
