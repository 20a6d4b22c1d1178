# Run by `cmake --install` (see install.cmake): writes the files that name
# installed paths for the prefix in force and installs them (DESTDIR honoured).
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
configure_file("${ZARNI_SOURCE_DIR}/packaging/zarnidcd.ini.in" "${out}/zarnidcd.ini" @ONLY)
configure_file("${ZARNI_SOURCE_DIR}/packaging/zarnidcd.service.in" "${out}/zarnidcd.service" @ONLY)
configure_file("${ZARNI_SOURCE_DIR}/packaging/zarni.pc.in" "${out}/zarni.pc" @ONLY)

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
file(INSTALL DESTINATION "${ZARNI_PREFIX}/lib/pkgconfig" TYPE FILE FILES "${out}/zarni.pc")
