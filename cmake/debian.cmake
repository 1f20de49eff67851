# Two Debian packages from one build, as cpack components:
#   boardscan         the program and its manual page
#   libboardscan-dev  the static library, its headers, CMake and pkg-config files
# Each carries the copyright file and the changelog that Debian requires.
# Build them with: cpack -G DEB (in the build folder).

set(BOARDSCAN_MAINTAINER "${BOARDSCAN_MAINTAINER_NAME} <${BOARDSCAN_MAINTAINER_EMAIL}>")
# The changelog's one entry is dated by the release, not by the build, so the
# same sources give the same packages.
set(BOARDSCAN_RELEASE_DATE "Tue, 01 Dec 2026 00:00:00 +0000")

configure_file(cmake/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
configure_file(cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
set(changelog ${PROJECT_BINARY_DIR}/debian/changelog)
if(BOARDSCAN_GZIP)
  add_custom_command(OUTPUT ${changelog}.gz
                     COMMAND ${BOARDSCAN_GZIP} -9nc ${changelog} > ${changelog}.gz
                     DEPENDS ${changelog} VERBATIM)
  add_custom_target(boardscan_changelog ALL DEPENDS ${changelog}.gz)
  set(changelog ${changelog}.gz)
endif()
foreach(component program development)
  if(component STREQUAL program)
    set(package boardscan)
  else()
    set(package libboardscan-dev)
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component})
  # A native package's changelog is changelog.gz.
  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME boardscan)
set(CPACK_PACKAGE_VENDOR "${BOARDSCAN_MAINTAINER_NAME}")
set(CPACK_PACKAGE_CONTACT "${BOARDSCAN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BOARDSCAN_MAINTAINER}")
# cpack's default summary: cpack then puts no summary of its own before each
# package's description, whose first line is that package's synopsis.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME boardscan)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION electronics)
# Its shared libraries (libc6, libserialport0) as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "${PROJECT_DESCRIPTION}
boardscan lists the serial ports, lets the user choose the one of an RS485
adapter, asks Modbus RTU slave addresses 1 to 16 for their input registers
0 to 4 and shows, for every node that answers, its registers as a coloured
table and the analog input and output boards it carries. Every silent
address gets one line with the reason. It only reads: it never writes to a
node. The results can also be written as one JSON document.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libboardscan-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The library is static: programs built with it link libserialport, which
# the CMake package and the pkg-config file find through pkg-config.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libserialport-dev, pkgconf | pkg-config")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "C++ library to find the analog boards behind Modbus RTU nodes
The operations of boardscan as a C++20 library for other programs: list
the serial ports, find one by its description, scan Modbus RTU slave
addresses 1 to 16 for their input registers and the analog boards they
describe, and show or serialise the results. Every operation takes the
outside world (console, keyboard, port list, Modbus master) as an
interface, so that a program can give its own.
.
This package holds the static library, its headers, a CMake package
(find_package(boardscan)) and a pkg-config file.")

include(CPack)
