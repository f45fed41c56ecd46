# Warnings as errors, target by target: -Wconversion, -Wsign-conversion and
# -Wshadow on top of the project's -Wall -Wextra, and -Werror. A target joins
# once its findings are mended; new code in it then cannot bring one back.
option(XELO_STRICT_WARNINGS "Treat warnings as errors (with conversion and shadowing warnings) on the targets that have been cleaned" OFF)

set(XELO_STRICT_WARNING_FLAGS -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow -Werror)

# Applies the strict warnings to each named target that exists, when the
# option is on (GCC and Clang; MSVC's flags differ and it does not build this).
function(xelo_strict_warnings)
  if(NOT XELO_STRICT_WARNINGS OR MSVC)
    return()
  endif()
  foreach(target ${ARGN})
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE ${XELO_STRICT_WARNING_FLAGS})
    endif()
  endforeach()
endfunction()

# GCC 12 warns -Wrestrict inside libstdc++'s char_traits::copy when it
# inlines `"literal" + std::string` or an assignment of a literal to a
# string; the overlap it reports (at offsets near 2^63) cannot happen. It is
# GCC's own false warning (its bug 105329), so it is silenced in the files
# where it arises (as <target> compiles them) and only for GCC, not for the
# whole target.
function(xelo_no_false_restrict_warning target)
  if(TARGET ${target} AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    foreach(file ${ARGN})
      set_property(SOURCE ${CMAKE_SOURCE_DIR}/${file} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -Wno-restrict)
    endforeach()
  endif()
endfunction()
