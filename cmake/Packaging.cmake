# Installation layout and the Debian package (`cpack` in a build tree
# configured with -DCMAKE_INSTALL_PREFIX=/usr; scripts/package.sh does it all).
#
# One package, xelo-viki: the driver library, its header, the simulator, the
# command-line host, the print service with its systemd unit and
# configuration, manual pages, documentation and examples.

include(GNUInstallDirs)

set(XELO_PKG_NAME xelo-viki)
set(XELO_PKG_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${XELO_PKG_NAME})
set(XELO_PKG_BUILD_DIR ${CMAKE_BINARY_DIR}/packaging)
set(XELO_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH "Where the service's systemd unit is installed")
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Install prefix ${CMAKE_INSTALL_PREFIX}: a Debian package wants -DCMAKE_INSTALL_PREFIX=/usr")
endif()

# --- what is installed -----------------------------------------------------------
# Hosts dlopen the driver by its plain name, and the driver names its logs
# and finds its translations after its own file name, so the file stays
# libXeloViki.so (soname the same) and is never renamed to a versioned one.
install(TARGETS XeloViki
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${CMAKE_SOURCE_DIR}/include/Xelo.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(program xelo-sim xelo-host xelo-server)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Manual pages, compressed as Debian installs them. The service's page is
# rendered from its --help like the others.
if(TARGET xelo-man AND TARGET xelo-server)
  add_custom_command(OUTPUT ${XELO_MAN_DIR}/xelo-server.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${XELO_MAN_DIR}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:xelo-server> -DNAME=xelo-server
            "-DSUMMARY=HTTP/JSON print service for the XeloViki fiscal register driver"
            -DOUTPUT=${XELO_MAN_DIR}/xelo-server.1 -P ${CMAKE_SOURCE_DIR}/man/manPage.cmake
    DEPENDS xelo-server ${CMAKE_SOURCE_DIR}/man/manPage.cmake
    COMMENT "Manual page of xelo-server from its help")
  set(XELO_MAN_PAGES)
  foreach(page xelo-host xelo-sim xelo-server)
    add_custom_command(OUTPUT ${XELO_MAN_DIR}/${page}.1.gz
      COMMAND gzip -9nkf ${XELO_MAN_DIR}/${page}.1
      DEPENDS ${XELO_MAN_DIR}/${page}.1 xelo-man)
    list(APPEND XELO_MAN_PAGES ${XELO_MAN_DIR}/${page}.1.gz)
  endforeach()
  add_custom_target(xelo-man-gz ALL DEPENDS ${XELO_MAN_PAGES})
  install(FILES ${XELO_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# docs/ keeps its name beside the examples, so the pages' links
# (../examples/...) still lead somewhere.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${XELO_PKG_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${XELO_PKG_DOCDIR}/docs)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${XELO_PKG_DOCDIR}/examples)

# The service: configuration under /etc, a systemd unit.
set(XELO_PKG_LIBRARY_PATH ${CMAKE_INSTALL_FULL_LIBDIR}/libXeloViki.so)
configure_file(${CMAKE_SOURCE_DIR}/packaging/xelo-server.toml.in ${XELO_PKG_BUILD_DIR}/xelo-server.toml @ONLY)
install(FILES ${XELO_PKG_BUILD_DIR}/xelo-server.toml DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xelo-server)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/xelo-server.service DESTINATION ${XELO_SYSTEMD_UNIT_DIR})

# --- the Debian package ------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${XELO_PKG_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "XeloViki developers")
# The Maintainer field and the changelog's signature; give a real address
# when the package is published.
set(XELO_PKG_MAINTAINER "XeloViki developers <packages@xeloviki.example>" CACHE STRING
    "Maintainer of the Debian package (name <address>)")
set(CPACK_PACKAGE_CONTACT "${XELO_PKG_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fiscal register driver with simulator, host and print service")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"XeloViki drives Russian fiscal cash registers. The package holds:
 - libXeloViki.so, the driver library that point-of-sale hosts load;
 - Xelo.h, the driver's public header;
 - xelo-sim, a register simulator on a pseudo-terminal;
 - xelo-host, a command-line host that sends the driver XML documents;
 - xelo-server, an HTTP/JSON print service run by systemd.
The service runs as its own system user, configured in
/etc/xelo-server/xelo-server.toml.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps; the maintainer scripts need adduser.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
  ${CMAKE_SOURCE_DIR}/packaging/debian/postrm
  ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles
  ${CMAKE_SOURCE_DIR}/packaging/debian/triggers)

# Debian's own files in the documentation folder.
set(XELO_PKG_FULL_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
string(TIMESTAMP XELO_PKG_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${XELO_PKG_BUILD_DIR}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${XELO_PKG_BUILD_DIR}/changelog.Debian.gz
  COMMAND gzip -9nkf ${XELO_PKG_BUILD_DIR}/changelog.Debian
  DEPENDS ${XELO_PKG_BUILD_DIR}/changelog.Debian)
add_custom_target(xelo-pkg-changelog ALL DEPENDS ${XELO_PKG_BUILD_DIR}/changelog.Debian.gz)
install(FILES ${XELO_PKG_BUILD_DIR}/changelog.Debian.gz ${CMAKE_SOURCE_DIR}/packaging/debian/copyright
  DESTINATION ${XELO_PKG_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${XELO_PKG_NAME})

include(CPack)
