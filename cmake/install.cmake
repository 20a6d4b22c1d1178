# Installation and the Debian package.
#
#   cmake --install BUILD --prefix P      lays out P/ as below
#   (cd BUILD && cpack -G DEB)            the same under /usr, as a .deb
#
#   P/bin/                 zarnidcd, zarnictl, zarnidump, zarnilisten, zarnicap, zarni-tlserver
#   P/lib/zarnidcd/        libServiceInterActiveDll.so, libzarnisim.so, the recording and
#                          replay drivers libzarnirecord.so, libzarnireplay.so (zarnidcd's run
#                          path $ORIGIN/../lib/zarnidcd finds the service manager there)
#   P/lib/libzarni_frames.a, P/lib/pkgconfig/zarni.pc, P/include/zarni/
#   P/etc/zarnidcd/        zarnidcd.ini, zarnisim.ini (under /usr: /etc/zarnidcd/)
#   P/lib/systemd/system/zarnidcd.service, P/lib/sysusers.d/zarnidcd.conf
#   P/share/zarnidcd/init-data-root, P/share/zarnidcd/wireshark/zarni.lua (the dissector)
#   P/share/doc/zarnidcd/  the README and docs, examples/zarnidcd.ini
#
# The files that name installed paths (settings, unit file, pkg-config file)
# are written at install time for the prefix then in force.
set(ZARNI_PRIVATE_LIBDIR lib/zarnidcd)

set_target_properties(zarnidcd PROPERTIES
  BUILD_RPATH "$ORIGIN;$ORIGIN/../${ZARNI_PRIVATE_LIBDIR}"
  INSTALL_RPATH "$ORIGIN;$ORIGIN/../${ZARNI_PRIVATE_LIBDIR}")
target_compile_definitions(zarni_service PRIVATE
  ZARNI_PRIVATE_LIBRARY_DIR="../${ZARNI_PRIVATE_LIBDIR}")

install(TARGETS zarnidcd zarnictl RUNTIME DESTINATION bin)
foreach(tool zarnidump zarnilisten zarnicap zarni-tlserver)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION bin)
  endif()
endforeach()
install(TARGETS ServiceInterActiveDll zarnisim zarnirecord zarnireplay
  LIBRARY DESTINATION ${ZARNI_PRIVATE_LIBDIR})
install(FILES $<TARGET_FILE:zarni_decode> DESTINATION lib RENAME libzarni_frames.a)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/zarni DESTINATION include
  FILES_MATCHING PATTERN "*.h")
install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/init-data-root DESTINATION share/zarnidcd)
install(FILES ${CMAKE_SOURCE_DIR}/tools/wireshark/zarni.lua DESTINATION share/zarnidcd/wireshark)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zarnidcd.sysusers DESTINATION lib/sysusers.d
  RENAME zarnidcd.conf)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/zarnidcd)
install(FILES ${CMAKE_SOURCE_DIR}/servicemgr/README.md DESTINATION share/doc/zarnidcd
  RENAME servicemgr.md)
install(FILES ${CMAKE_SOURCE_DIR}/drivers/sim/README.md DESTINATION share/doc/zarnidcd
  RENAME zarnisim.md)
install(FILES ${CMAKE_SOURCE_DIR}/drivers/record/README.md DESTINATION share/doc/zarnidcd
  RENAME zarnirecord.md)
install(FILES ${CMAKE_SOURCE_DIR}/drivers/replay/README.md DESTINATION share/doc/zarnidcd
  RENAME zarnireplay.md)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION share/doc/zarnidcd
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

# Install time: the prefix is known only now (cmake --install --prefix, or
# /usr under cpack). Under /usr the settings live in /etc and the data root in
# /var/lib, as the Filesystem Hierarchy Standard has it; under any other prefix
# inside the prefix.
install(CODE "
  set(ZARNI_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(ZARNI_BINARY_DIR \"${CMAKE_BINARY_DIR}\")
  set(ZARNI_VERSION \"${PROJECT_VERSION}\")
  set(ZARNI_PRIVATE_LIBDIR \"${ZARNI_PRIVATE_LIBDIR}\")
")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_configured.cmake)

# The Debian package: everything above under /usr, the settings as conffiles
# in /etc, the maintainer scripts that create the user and the data root.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarnidcd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ZarniDCD operators <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "futures market-data transcoder")
set(CPACK_PACKAGE_DESCRIPTION "ZarniDCD loads market-data driver libraries, keeps one trading \
day's quotes, minute trends and trades in fixed-layout real-time files, broadcasts every changed \
record over UDP and writes the history files at each day's close. It runs as a systemd service \
(installed disabled), with its service manager, console client, file checker, broadcast \
listener, TL test server and a simulated market.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install runs with DESTDIR and the prefix /usr, so that the settings go
# to /etc (see install_configured.cmake).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
  ${CMAKE_SOURCE_DIR}/packaging/debian/postrm
  ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
