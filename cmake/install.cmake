# Installs the program with its manual page (component "program", the
# Debian package boardscan) and the library with its public headers, a CMake
# package (find_package(boardscan) -> boardscan::boardscan) and a pkg-config
# file (component "development", the Debian package libboardscan-dev); and
# describes both packages for cpack.
include(CMakePackageConfigHelpers)

install(TARGETS boardscan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)

# The manual page compressed, as man finds it and Debian wants it.
find_program(BOARDSCAN_GZIP gzip)
if(BOARDSCAN_GZIP)
  set(man_page ${PROJECT_BINARY_DIR}/boardscan.1.gz)
  add_custom_command(OUTPUT ${man_page}
                     COMMAND ${BOARDSCAN_GZIP} -9nc ${PROJECT_SOURCE_DIR}/doc/boardscan.1 > ${man_page}
                     DEPENDS doc/boardscan.1 VERBATIM)
  add_custom_target(boardscan_man_page ALL DEPENDS ${man_page})
else()
  set(man_page ${PROJECT_SOURCE_DIR}/doc/boardscan.1)
endif()
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

install(TARGETS boardscan_lib EXPORT boardscanTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# A stripped install (cpack's, cmake --install --strip) keeps the library's
# symbols but not its debugging sections, as Debian's own packages do.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:boardscan_lib>\")
endif()" COMPONENT development)
install(DIRECTORY include/boardscan DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# The library is static: its users link what it links. On POSIX systems that
# is libserialport (found through pkg-config), on Windows two system libraries
# that the exported target names itself.
if(WIN32)
  set(BOARDSCAN_CONFIG_DEPENDENCIES "")
  set(BOARDSCAN_PC_REQUIRES "")
  set(BOARDSCAN_PC_LIBS "-lsetupapi -ladvapi32")
else()
  set(BOARDSCAN_CONFIG_DEPENDENCIES
      "find_dependency(PkgConfig)\npkg_check_modules(LIBSERIALPORT REQUIRED IMPORTED_TARGET libserialport)")
  set(BOARDSCAN_PC_REQUIRES "Requires: libserialport")
  set(BOARDSCAN_PC_LIBS "")
endif()

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/boardscan)
install(EXPORT boardscanTargets NAMESPACE boardscan:: DESTINATION ${config_dir} COMPONENT development)
configure_package_config_file(cmake/boardscanConfig.cmake.in ${PROJECT_BINARY_DIR}/boardscanConfig.cmake
                              INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/boardscanConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/boardscanConfig.cmake ${PROJECT_BINARY_DIR}/boardscanConfigVersion.cmake
        DESTINATION ${config_dir} COMPONENT development)

# The pkg-config file finds the prefix from its own place, so the installed
# tree can be moved.
file(RELATIVE_PATH BOARDSCAN_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/boardscan.pc.in ${PROJECT_BINARY_DIR}/boardscan.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/boardscan.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

include(cmake/debian.cmake)
