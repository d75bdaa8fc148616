# Installation layout and the Debian package.
#
#   cmake --install build [--prefix DIR]     below DIR (default /usr/local) as below /usr
#   cd build && cpack -G DEB                 vantorel_<version>_<arch>.deb, installed under /usr
#
# Debian's layout for a game, below the prefix:
#   games/                                   the engine and its tools
#   share/games/plugins/uci/vantorel.eng     the entry xboard adds to its engine list
#   share/man/man6/                          manual pages
#   share/doc/vantorel/                      copyright, changelog.gz, examples/polyglot.ini
#
# The benchmark suite is built into the engine, so `vantorel bench` runs from any folder and the
# package needs no data files.
include(GNUInstallDirs)
# Folders made by the installation (and so the package's) are rwxr-xr-x whatever the umask of
# whoever builds it, as Debian's are.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(VANTOREL_MAINTAINER "Vantorel developers <vantorel@example.org>" CACHE STRING
    "Maintainer of the Debian package, as \"Name <address>\": whoever builds and ships it")
if(NOT VANTOREL_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+[.][^<>@ ]+>$")
  message(FATAL_ERROR "VANTOREL_MAINTAINER must read \"Name <address>\", not \"${VANTOREL_MAINTAINER}\"")
endif()

set(VANTOREL_GAMES_DIR games)
set(VANTOREL_PLUGIN_DIR ${CMAKE_INSTALL_DATAROOTDIR}/games/plugins/uci)
set(VANTOREL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/vantorel)
set(VANTOREL_MAN6_DIR ${CMAKE_INSTALL_MANDIR}/man6)

install(TARGETS vantorel vantorel-perft vantorel-eval RUNTIME DESTINATION ${VANTOREL_GAMES_DIR})
# xboard reads the plugin folder at start-up and lists the engine as "vantorel", run in UCI
# mode through polyglot; like polyglot itself, it is found on the PATH.
install(FILES ${CMAKE_SOURCE_DIR}/dist/vantorel.eng DESTINATION ${VANTOREL_PLUGIN_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/dist/copyright DESTINATION ${VANTOREL_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/dist/polyglot.ini DESTINATION ${VANTOREL_DOC_DIR}/examples)

# Manual pages (the engine's page, and one-line pages that point the tools' names at it) and
# the changelog, compressed as Debian ships them when gzip is at hand.
set(VANTOREL_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
configure_file(${CMAKE_SOURCE_DIR}/dist/vantorel.6 ${VANTOREL_DIST_DIR}/vantorel.6 @ONLY)
file(WRITE ${VANTOREL_DIST_DIR}/vantorel-perft.6 ".so man6/vantorel.6\n")
file(WRITE ${VANTOREL_DIST_DIR}/vantorel-eval.6 ".so man6/vantorel.6\n")
configure_file(${CMAKE_SOURCE_DIR}/dist/changelog ${VANTOREL_DIST_DIR}/changelog COPYONLY)
set(VANTOREL_MAN_PAGES vantorel.6 vantorel-perft.6 vantorel-eval.6)
find_program(VANTOREL_GZIP gzip)
if(VANTOREL_GZIP)
  set(VANTOREL_COMPRESSED .gz)
  set(VANTOREL_GZIPPED "")
  foreach(name ${VANTOREL_MAN_PAGES} changelog)
    add_custom_command(OUTPUT ${VANTOREL_DIST_DIR}/${name}.gz
      COMMAND ${VANTOREL_GZIP} -9 -n -c ${name} > ${name}.gz
      DEPENDS ${VANTOREL_DIST_DIR}/${name}
      WORKING_DIRECTORY ${VANTOREL_DIST_DIR}
      VERBATIM)
    list(APPEND VANTOREL_GZIPPED ${VANTOREL_DIST_DIR}/${name}.gz)
  endforeach()
  add_custom_target(vantorel_gzip ALL DEPENDS ${VANTOREL_GZIPPED})
else()
  set(VANTOREL_COMPRESSED "")
endif()
set(VANTOREL_MAN_FILES "")
foreach(page ${VANTOREL_MAN_PAGES})
  list(APPEND VANTOREL_MAN_FILES ${VANTOREL_DIST_DIR}/${page}${VANTOREL_COMPRESSED})
endforeach()
install(FILES ${VANTOREL_MAN_FILES} DESTINATION ${VANTOREL_MAN6_DIR})
install(FILES ${VANTOREL_DIST_DIR}/changelog${VANTOREL_COMPRESSED} DESTINATION ${VANTOREL_DOC_DIR})

# Debian package.
if(VANTOREL_ARCH STREQUAL "native")
  message(WARNING "VANTOREL_ARCH is native: a package built here runs only on processors like this one")
elseif(NOT VANTOREL_ARCH STREQUAL VANTOREL_DEFAULT_ARCH)
  message(WARNING "VANTOREL_ARCH is ${VANTOREL_ARCH}: a package built here runs only on ${VANTOREL_ARCH} processors")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantorel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Orvendahl)
set(CPACK_PACKAGE_CONTACT ${VANTOREL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VANTOREL_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "UCI chess engine")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "polyglot, xboard")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/dist/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack puts the summary first and formats the lines for the control file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vantorel is a bitboard chess engine with an iterative-deepening
alpha-beta search that can run on several threads. It speaks the Universal
Chess Interface: UCI GUIs and tournament managers run it directly, and xboard
runs it through polyglot: xboard's engine list offers it once the package is
installed, and an example polyglot configuration is in
/usr/share/doc/vantorel/examples. The package also holds the perft move
counter vantorel-perft and the evaluation printer vantorel-eval.")
# Without dpkg-shlibdeps CPack would quietly build a package that declares no dependencies.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/PackagingChecks.cmake)
include(CPack)
