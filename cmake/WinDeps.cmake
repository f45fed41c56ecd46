# Third-party libraries of the Windows cross builds. pugixml and minizip are
# compiled from their Debian source packages (see DebianSource.cmake); zlib
# and the threads come from the mingw-w64 packages.

include(${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake)
xelo_debian_source(minizip "minizip-[0-9]*" XELO_MINIZIP_DIR)

# The static zlib, so that the DLL does not need zlib1.dll beside it.
find_library(ZLIB_LIBRARY NAMES libz.a REQUIRED)
find_package(ZLIB REQUIRED)

# Headers as the Linux package installs them: <minizip/zip.h> and <zip.h>.
set(XELO_MINIZIP_INCLUDE ${CMAKE_BINARY_DIR}/minizip-include)
file(MAKE_DIRECTORY ${XELO_MINIZIP_INCLUDE}/minizip)
foreach(h zip.h unzip.h ioapi.h crypt.h mztools.h)
  configure_file(${XELO_MINIZIP_DIR}/${h} ${XELO_MINIZIP_INCLUDE}/minizip/${h} COPYONLY)
endforeach()
add_library(xelo_minizip STATIC
  ${XELO_MINIZIP_DIR}/zip.c ${XELO_MINIZIP_DIR}/unzip.c ${XELO_MINIZIP_DIR}/ioapi.c)
target_include_directories(xelo_minizip SYSTEM PUBLIC ${XELO_MINIZIP_INCLUDE} ${XELO_MINIZIP_INCLUDE}/minizip)
target_compile_options(xelo_minizip PRIVATE -w)
target_link_libraries(xelo_minizip PUBLIC ZLIB::ZLIB)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

add_library(xelo_thirdparty INTERFACE)
# version: the version resource reader of the module information.
target_link_libraries(xelo_thirdparty INTERFACE xelo_pugixml xelo_minizip ZLIB::ZLIB Threads::Threads version)
