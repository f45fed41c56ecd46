# The Windows DLL: XeloViki.dll exporting the fifteen functions by their
# undecorated names (stdcall on i686), with its version resource, and linked
# so that it needs nothing beyond the Windows system DLLs.

set(XELO_RC_DEFINES)
set(XELO_RC_DEPENDS ${CMAKE_BINARY_DIR}/generated/xeloVersion.h)
# The configuration schema goes in as a resource once the file exists.
set(XELO_SCHEMA_FILE ${CMAKE_SOURCE_DIR}/res/DeviceConfig.xsd)
if(EXISTS ${XELO_SCHEMA_FILE})
  set(XELO_RC_DEFINES XELO_HAVE_SCHEMA)
  list(APPEND XELO_RC_DEPENDS ${XELO_SCHEMA_FILE})
endif()

add_library(XeloViki SHARED ${XELO_EXPORT_SOURCES}
  ${CMAKE_SOURCE_DIR}/export/XeloViki.def
  ${CMAKE_SOURCE_DIR}/res/XeloViki.rc)
target_link_libraries(XeloViki PRIVATE xelo_core)
target_compile_definitions(XeloViki PRIVATE XELO_BUILDING_DLL)
set_source_files_properties(${CMAKE_SOURCE_DIR}/res/XeloViki.rc PROPERTIES
  COMPILE_DEFINITIONS "${XELO_RC_DEFINES}"
  OBJECT_DEPENDS "${XELO_RC_DEPENDS}")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/res/XeloViki.rc APPEND PROPERTY INCLUDE_DIRECTORIES
  ${CMAKE_SOURCE_DIR}/res ${CMAKE_BINARY_DIR}/generated)
set_target_properties(XeloViki PROPERTIES PREFIX "" OUTPUT_NAME "XeloViki" IMPORT_PREFIX "" SUFFIX ".dll")
# The def file names the exports; --kill-at drops the @n of stdcall names.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The def file names the stdcall functions without their @n suffix.
  target_link_options(XeloViki PRIVATE -Wl,--enable-stdcall-fixup)
endif()
target_link_options(XeloViki PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--kill-at
  -Wl,--exclude-all-symbols)

# The same exported functions, linked statically, for in-process use.
add_library(xelo_export STATIC ${XELO_EXPORT_SOURCES})
target_link_libraries(xelo_export PUBLIC xelo_core)

# Checks of the Windows implementations, run under Wine by the test script.
add_executable(XeloWinCheck EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/export/wine/XeloWinCheck.cpp)
target_link_libraries(XeloWinCheck PRIVATE xelo_export)
target_link_options(XeloWinCheck PRIVATE -static -static-libgcc -static-libstdc++)
