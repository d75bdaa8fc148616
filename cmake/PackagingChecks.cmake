# Read by cpack before it builds a package: refuse a Debian package that could not list its
# dependencies, and date the package's files and archives at the sources' date rather than at
# the build, so that the same tree gives the same package byte for byte, wherever and whenever
# it is built (SOURCE_DATE_EPOCH, which cpack reads; one the caller sets is kept).
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(VANTOREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(VANTOREL_FILE file)
  if(NOT VANTOREL_DPKG_SHLIBDEPS OR NOT VANTOREL_FILE)
    message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps and file to list its dependencies: "
                        "apt-get install dpkg-dev file")
  endif()
  get_filename_component(VANTOREL_TREE ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
  execute_process(COMMAND sh ${VANTOREL_TREE}/tools/release/source_date_epoch.sh ${VANTOREL_TREE}
                  OUTPUT_VARIABLE VANTOREL_SOURCE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE VANTOREL_SOURCE_DATE_STATUS)
  if(NOT VANTOREL_SOURCE_DATE_STATUS EQUAL 0 OR NOT VANTOREL_SOURCE_DATE MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No date for the package's files (tools/release/source_date_epoch.sh): "
                        "set SOURCE_DATE_EPOCH")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${VANTOREL_SOURCE_DATE})
  # The umask reaches the package too: cpack gives its archive members the modes of the files it
  # wrote, and the folders it makes lose what the umask takes away. Under a umask that takes
  # read or search rights the package's folders would be closed to users; any other umask but
  # Debian's 022 (dpkg-buildpackage's) changes only the archive members' modes.
  execute_process(COMMAND sh -c "u=$(umask); echo \"$u $(( $u & 0755 ))\""
                  OUTPUT_VARIABLE VANTOREL_UMASK OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(VANTOREL_UMASK)
  list(GET VANTOREL_UMASK 1 VANTOREL_UMASK_CLOSES)
  list(GET VANTOREL_UMASK 0 VANTOREL_UMASK)
  if(NOT VANTOREL_UMASK_CLOSES EQUAL 0)
    message(FATAL_ERROR "cpack under umask ${VANTOREL_UMASK} would build a package whose folders users "
                        "cannot read: run it under umask 022")
  elseif(NOT VANTOREL_UMASK MATCHES "^0*22$")
    message(WARNING "cpack under umask ${VANTOREL_UMASK}: the package differs from the one built under "
                    "umask 022 in its archive members' modes; run it under umask 022 to build that one")
  endif()
endif()
