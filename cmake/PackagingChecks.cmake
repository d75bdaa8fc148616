# Read by cpack before it builds a package: refuse a Debian package that could not list its
# dependencies.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(VANTOREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(VANTOREL_FILE file)
  if(NOT VANTOREL_DPKG_SHLIBDEPS OR NOT VANTOREL_FILE)
    message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps and file to list its dependencies: "
                        "apt-get install dpkg-dev file")
  endif()
endif()
