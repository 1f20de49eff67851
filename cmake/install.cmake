# Installs the program, its manual page and the library with its headers, a
# CMake package (find_package(boardscan) -> boardscan::boardscan) and a
# pkg-config file; and describes the Debian package that cpack builds.
include(CMakePackageConfigHelpers)

install(TARGETS boardscan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/boardscan.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(TARGETS boardscan_lib EXPORT boardscanTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The public headers; the ones that reach into the operating system or the
# line's framing stay inside the library.
foreach(area app console scan platform)
  install(DIRECTORY ${area}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/boardscan/${area}
          FILES_MATCHING PATTERN "*.h"
          PATTERN "serial_port.h" EXCLUDE
          PATTERN "answer_finder.h" EXCLUDE
          PATTERN "terminal_setup.h" EXCLUDE
          PATTERN "rtu_failure_text.h" EXCLUDE)
endforeach()
install(FILES cmake/boardscan.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/boardscan)

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/boardscan)
install(EXPORT boardscanTargets NAMESPACE boardscan:: DESTINATION ${config_dir})
configure_package_config_file(cmake/boardscanConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/boardscanConfig.cmake
                              INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/boardscanConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/boardscanConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/boardscanConfigVersion.cmake
        DESTINATION ${config_dir})

configure_file(cmake/boardscan.pc.in ${CMAKE_CURRENT_BINARY_DIR}/boardscan.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/boardscan.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_PACKAGE_NAME boardscan)
set(CPACK_PACKAGE_VENDOR "boardscan developers")
set(CPACK_PACKAGE_CONTACT "boardscan developers <boardscan@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libserialport0")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY boardscan)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
