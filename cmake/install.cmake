# Installs the program with its manual page (component "program", the
# Debian package boardscan) and the library, static or shared, with its
# public headers, a CMake package (find_package(boardscan) ->
# boardscan::boardscan) and a pkg-config file (component "development", the
# Debian package libboardscan-dev); and describes both packages for cpack.
# The program holds the library's objects itself and needs none of them.
# A stripped install (cpack's, cmake --install --strip) strips the program
# and a shared library as CMake does.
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

# The public headers come with the library, from its header set.
install(TARGETS boardscan_lib EXPORT boardscanTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# A static library's users link what it links: on POSIX systems
# libserialport (found through pkg-config), on Windows two system libraries
# that the exported target names itself. A shared library keeps them to
# itself.
get_target_property(boardscan_library_type boardscan_lib TYPE)
set(BOARDSCAN_CONFIG_DEPENDENCIES "")
set(BOARDSCAN_PC_REQUIRES "")
set(BOARDSCAN_PC_LIBS "")
set(BOARDSCAN_PC_CFLAGS "")
if(boardscan_library_type STREQUAL SHARED_LIBRARY)
  set(BOARDSCAN_PC_CFLAGS "-DBOARDSCAN_SHARED")
endif()
if(WIN32)
  if(boardscan_library_type STREQUAL STATIC_LIBRARY)
    set(BOARDSCAN_PC_LIBS "-lsetupapi -ladvapi32")
  endif()
elseif(boardscan_library_type STREQUAL STATIC_LIBRARY)
  # In a function, so that pkg-config's variables stay out of the scope of
  # the project that asks for boardscan; the imported target is the same
  # one that boardscan's build linked, and one already made is used as it is.
  set(BOARDSCAN_CONFIG_DEPENDENCIES [[
if(NOT TARGET PkgConfig::LIBSERIALPORT)
  function(_boardscan_find_libserialport)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(LIBSERIALPORT QUIET IMPORTED_TARGET libserialport)
    endif()
  endfunction()
  _boardscan_find_libserialport()
  if(NOT TARGET PkgConfig::LIBSERIALPORT)
    set(boardscan_FOUND FALSE)
    set(boardscan_NOT_FOUND_MESSAGE "boardscan needs libserialport, found through pkg-config")
    return()
  endif()
endif()]])
  set(BOARDSCAN_PC_REQUIRES "Requires: libserialport")
else()
  set(BOARDSCAN_PC_REQUIRES "Requires.private: libserialport")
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
