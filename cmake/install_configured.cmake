# Run by `cmake --install` (see install.cmake), once for each component
# (ZARNI_COMPONENT runtime or dev): writes the files that name installed paths
# for the prefix in force and installs those of the component (DESTDIR
# honoured).
set(ZARNI_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(ZARNI_BINDIR "${ZARNI_PREFIX}/bin")
set(ZARNI_PKGLIBDIR "${ZARNI_PREFIX}/${ZARNI_PRIVATE_LIBDIR}")
set(ZARNI_DOCDIR "${ZARNI_PREFIX}/share/doc/zarnidcd")
if(ZARNI_PREFIX STREQUAL "/usr")
  set(ZARNI_CONFDIR "/etc/zarnidcd")
  set(ZARNI_STATEDIR "/var/lib/zarnidcd")
else()
  set(ZARNI_CONFDIR "${ZARNI_PREFIX}/etc/zarnidcd")
  set(ZARNI_STATEDIR "${ZARNI_PREFIX}/var/lib/zarnidcd")
endif()

# The unit's data root: under /usr systemd's StateDirectory (created for the
# service user); elsewhere the prefix's own, made writable under
# ProtectSystem=strict.
if(ZARNI_PREFIX STREQUAL "/usr")
  set(ZARNI_UNIT_DATA_ROOT "StateDirectory=zarnidcd")
else()
  set(ZARNI_UNIT_DATA_ROOT "ReadWritePaths=${ZARNI_STATEDIR}")
endif()

set(out "${ZARNI_BINARY_DIR}/install-configured")
file(MAKE_DIRECTORY "${out}")
if(ZARNI_COMPONENT STREQUAL "dev")
  set(ZARNI_LIBDIR "${ZARNI_PREFIX}/lib")
  if(ZARNI_PREFIX STREQUAL "/usr" AND ZARNI_LIBRARY_ARCHITECTURE)
    set(ZARNI_LIBDIR "${ZARNI_PREFIX}/lib/${ZARNI_LIBRARY_ARCHITECTURE}")
  endif()
  file(INSTALL DESTINATION "${ZARNI_LIBDIR}" TYPE FILE FILES "${ZARNI_FRAMES_LIBRARY}"
    RENAME libzarni_frames.a)
  configure_file("${ZARNI_SOURCE_DIR}/packaging/zarni.pc.in" "${out}/zarni.pc" @ONLY)
  file(INSTALL DESTINATION "${ZARNI_LIBDIR}/pkgconfig" TYPE FILE FILES "${out}/zarni.pc")
  return()
endif()

configure_file("${ZARNI_SOURCE_DIR}/packaging/zarnidcd.ini.in" "${out}/zarnidcd.ini" @ONLY)
configure_file("${ZARNI_SOURCE_DIR}/packaging/zarnidcd.service.in" "${out}/zarnidcd.service" @ONLY)

# An installation's own settings are never overwritten: a second install
# (an upgrade from source) keeps them and leaves the new example beside them.
foreach(file "${out}/zarnidcd.ini" "${ZARNI_SOURCE_DIR}/packaging/zarnisim.ini")
  get_filename_component(name "${file}" NAME)
  if(EXISTS "$ENV{DESTDIR}${ZARNI_CONFDIR}/${name}")
    message(STATUS "Kept: $ENV{DESTDIR}${ZARNI_CONFDIR}/${name}")
  else()
    file(INSTALL DESTINATION "${ZARNI_CONFDIR}" TYPE FILE FILES "${file}")
  endif()
endforeach()
file(INSTALL DESTINATION "${ZARNI_DOCDIR}/examples" TYPE FILE FILES "${out}/zarnidcd.ini")
file(INSTALL DESTINATION "${ZARNI_PREFIX}/lib/systemd/system" TYPE FILE FILES
  "${out}/zarnidcd.service")
# The log file of ZARNI_LOG_FILE, when the operator sets it: rotated weekly,
# the unit told to reopen it (SIGHUP). Only a system installation has /etc.
if(ZARNI_PREFIX STREQUAL "/usr")
  configure_file("${ZARNI_SOURCE_DIR}/packaging/zarnidcd.logrotate.in" "${out}/zarnidcd" @ONLY)
  file(INSTALL DESTINATION "/etc/logrotate.d" TYPE FILE FILES "${out}/zarnidcd")
endif()
