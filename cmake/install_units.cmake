# Installs the systemd units, each made from its template in deploy/ with the
# paths of this install: run by cmake --install, so that the prefix given
# there (/usr for the Debian package, /usr/local by default) is the one the
# units name.
#   ARCHIVER_SOURCE_DIR, ARCHIVER_BINARY_DIR, ARCHIVER_UNITS (unit names),
#   ARCHIVER_BINDIR_REL, ARCHIVER_DOCDIR_REL (GNUInstallDirs' dirs)
foreach(dir BINDIR DOCDIR)
  if(IS_ABSOLUTE "${ARCHIVER_${dir}_REL}")
    set(ARCHIVER_${dir} "${ARCHIVER_${dir}_REL}")
  else()
    set(ARCHIVER_${dir} "${CMAKE_INSTALL_PREFIX}/${ARCHIVER_${dir}_REL}")
  endif()
endforeach()
foreach(unit IN LISTS ARCHIVER_UNITS)
  set(made "${ARCHIVER_BINARY_DIR}/deploy/${unit}")
  configure_file("${ARCHIVER_SOURCE_DIR}/deploy/${unit}.in" "${made}" @ONLY)
  file(INSTALL "${made}" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endforeach()
