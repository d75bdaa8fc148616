# Installation layout and the Debian package.
#
#   cmake --install build [--prefix DIR]     engine and tools in bin/, manual in share/man/man6,
#                                            bench suite in share/vantorel/engine/test_positions
#   cd build && cpack -G DEB                 vantorel_<version>_<arch>.deb, installed under /usr
#
# The engine reads its batch-mode files relative to the working directory, so the suite is
# installed at the same relative path below share/vantorel: `cd /usr/share/vantorel &&
# vantorel bench` runs the benchmark of an installed engine.
include(GNUInstallDirs)

set(VANTOREL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vantorel)
set(VANTOREL_DATA_DIR ${CMAKE_INSTALL_DATAROOTDIR}/vantorel)
set(VANTOREL_MAN6_DIR ${CMAKE_INSTALL_MANDIR}/man6)

install(TARGETS vantorel vantorel-perft vantorel-eval RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/engine/test_positions/WinAtChess.epd
        DESTINATION ${VANTOREL_DATA_DIR}/engine/test_positions)
install(FILES ${CMAKE_SOURCE_DIR}/dist/polyglot.ini DESTINATION ${VANTOREL_DOC_DIR}/examples)

# Manual pages: the engine's page, and one-line pages that point the tools' names at it.
# Compressed as Debian ships them when gzip is at hand.
set(VANTOREL_MAN_DIR ${CMAKE_BINARY_DIR}/man)
configure_file(${CMAKE_SOURCE_DIR}/dist/vantorel.6 ${VANTOREL_MAN_DIR}/vantorel.6 @ONLY)
file(WRITE ${VANTOREL_MAN_DIR}/vantorel-perft.6 ".so man6/vantorel.6\n")
file(WRITE ${VANTOREL_MAN_DIR}/vantorel-eval.6 ".so man6/vantorel.6\n")
set(VANTOREL_MAN_PAGES vantorel.6 vantorel-perft.6 vantorel-eval.6)
find_program(VANTOREL_GZIP gzip)
if(VANTOREL_GZIP)
  set(VANTOREL_MAN_FILES "")
  foreach(page ${VANTOREL_MAN_PAGES})
    add_custom_command(OUTPUT ${VANTOREL_MAN_DIR}/${page}.gz
      COMMAND ${VANTOREL_GZIP} -9 -n -c ${page} > ${page}.gz
      DEPENDS ${VANTOREL_MAN_DIR}/${page}
      WORKING_DIRECTORY ${VANTOREL_MAN_DIR}
      VERBATIM)
    list(APPEND VANTOREL_MAN_FILES ${VANTOREL_MAN_DIR}/${page}.gz)
  endforeach()
  add_custom_target(vantorel_man ALL DEPENDS ${VANTOREL_MAN_FILES})
else()
  list(TRANSFORM VANTOREL_MAN_PAGES PREPEND ${VANTOREL_MAN_DIR}/ OUTPUT_VARIABLE VANTOREL_MAN_FILES)
endif()
install(FILES ${VANTOREL_MAN_FILES} DESTINATION ${VANTOREL_MAN6_DIR})

# Debian package.
if(VANTOREL_NATIVE)
  message(WARNING "VANTOREL_NATIVE is on: a package built here runs only on processors like this one")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantorel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Orvendahl)
set(CPACK_PACKAGE_CONTACT Orvendahl)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "UCI chess engine")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "polyglot, xboard")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack puts the summary first and formats the lines for the control file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vantorel is a bitboard chess engine with an iterative-deepening
alpha-beta search that can run on several threads. It speaks the Universal
Chess Interface: UCI GUIs and tournament managers run it directly, xboard
and its relatives through polyglot (an example configuration is in
/usr/share/doc/vantorel/examples). The package also holds the perft move
counter vantorel-perft and the evaluation printer vantorel-eval.")
# Without dpkg-shlibdeps CPack would quietly build a package that declares no dependencies.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/PackagingChecks.cmake)
include(CPack)
