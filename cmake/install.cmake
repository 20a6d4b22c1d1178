# Installation and the Debian package.
#
#   cmake --install BUILD --prefix P      lays out P/ as below
#   (cd BUILD && cpack -G DEB)            the same under /usr, as a .deb
#
#   P/bin/                 zarnidcd, zarnictl, zarnidump, zarnilisten, zarnicap, zarni-tlserver
#   P/lib/zarnidcd/        libServiceInterActiveDll.so, libzarnisim.so, the recording and
#                          replay drivers libzarnirecord.so, libzarnireplay.so (zarnidcd's run
#                          path $ORIGIN/../lib/zarnidcd finds the service manager there)
#   P/etc/zarnidcd/        zarnidcd.ini, zarnisim.ini (under /usr: /etc/zarnidcd/)
#   P/lib/systemd/system/zarnidcd.service, P/lib/sysusers.d/zarnidcd.conf
#   P/share/zarnidcd/init-data-root, P/share/zarnidcd/wireshark/zarni.lua (the dissector)
#   P/share/man/           zarnidcd(8), zarnidcd.ini(5), the tools' pages (1)
#   P/share/doc/zarnidcd/  the README and docs, examples/zarnidcd.ini, copyright,
#                          changelog.gz
#   /etc/logrotate.d/zarnidcd (under /usr only: the log file of ZARNI_LOG_FILE)
# and, for driver writers and downstream readers (component dev, the package
# zarnidcd-dev):
#   P/lib/libzarni_frames.a, P/lib/pkgconfig/zarni.pc, P/include/zarni/,
#   P/share/doc/zarnidcd-dev/ (under /usr the library and zarni.pc in the
#   multiarch directory /usr/lib/x86_64-linux-gnu/, as Debian has them)
#
# Everything else is component runtime (the package zarnidcd). The files that
# name installed paths (settings, unit file, pkg-config file) are written at
# install time for the prefix then in force.
set(ZARNI_PRIVATE_LIBDIR lib/zarnidcd)

set_target_properties(zarnidcd PROPERTIES
  BUILD_RPATH "$ORIGIN;$ORIGIN/../${ZARNI_PRIVATE_LIBDIR}"
  INSTALL_RPATH "$ORIGIN;$ORIGIN/../${ZARNI_PRIVATE_LIBDIR}")
target_compile_definitions(zarni_service PRIVATE
  ZARNI_PRIVATE_LIBRARY_DIR="../${ZARNI_PRIVATE_LIBDIR}")

set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME runtime)
install(TARGETS zarnidcd zarnictl RUNTIME DESTINATION bin)
foreach(tool zarnidump zarnilisten zarnicap zarni-tlserver)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION bin)
  endif()
endforeach()
install(TARGETS ServiceInterActiveDll zarnisim zarnirecord zarnireplay
  LIBRARY DESTINATION ${ZARNI_PRIVATE_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/zarni DESTINATION include COMPONENT dev
  FILES_MATCHING PATTERN "*.h")
install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/init-data-root DESTINATION share/zarnidcd)
install(FILES ${CMAKE_SOURCE_DIR}/tools/wireshark/zarni.lua DESTINATION share/zarnidcd/wireshark)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zarnidcd.sysusers DESTINATION lib/sysusers.d
  RENAME zarnidcd.conf)
# Each package's copyright file and changelog (Debian's native-package form).
set(ZARNI_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${ZARNI_CHANGELOG_GZ}
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/debian/changelog > ${ZARNI_CHANGELOG_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog VERBATIM)
add_custom_target(zarni_changelog ALL DEPENDS ${ZARNI_CHANGELOG_GZ})
foreach(component runtime dev)
  set(doc share/doc/zarnidcd)
  if(component STREQUAL dev)
    set(doc share/doc/zarnidcd-dev)
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${ZARNI_CHANGELOG_GZ}
    DESTINATION ${doc} COMPONENT ${component})
endforeach()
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

include(cmake/man_pages.cmake)

# Install time: the prefix is known only now (cmake --install --prefix, or
# /usr under cpack). Under /usr the settings live in /etc and the data root in
# /var/lib, as the Filesystem Hierarchy Standard has it; under any other prefix
# inside the prefix.
foreach(component runtime dev)
  install(CODE "
    set(ZARNI_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
    set(ZARNI_BINARY_DIR \"${CMAKE_BINARY_DIR}\")
    set(ZARNI_VERSION \"${PROJECT_VERSION}\")
    set(ZARNI_PRIVATE_LIBDIR \"${ZARNI_PRIVATE_LIBDIR}\")
    set(ZARNI_COMPONENT ${component})
    set(ZARNI_FRAMES_LIBRARY \"$<TARGET_FILE:zarni_decode>\")
    set(ZARNI_LIBRARY_ARCHITECTURE \"${CMAKE_LIBRARY_ARCHITECTURE}\")
  " COMPONENT ${component})
  install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_configured.cmake COMPONENT ${component})
endforeach()

# The Debian packages: the components above under /usr, zarnidcd (runtime:
# the settings as conffiles in /etc, the maintainer scripts that create the
# user and the data root) and zarnidcd-dev. Their binaries are stripped; a
# build with debug information (RelWithDebInfo) also gives the -dbgsym
# packages that hold it, which the binaries' debug links name.
set(ZARNI_PACKAGE_MAINTAINER "ZarniDCD maintainers <zarnidcd@example.org>" CACHE STRING
  "Maintainer field of the Debian packages: \"NAME <ADDRESS>\" of whoever answers for them")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarnidcd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZARNI_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZARNI_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install runs with DESTDIR and the prefix /usr, so that the settings go
# to /etc (see install_configured.cmake).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The dbgsym packages take the debug information out of the binaries and
# leave a debug link in them; without debug information they are just stripped.
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/dbgsym_repack.cmake)
else()
  set(CPACK_STRIP_FILES ON)
endif()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zarnidcd)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION net)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "futures market-data transcoder
ZarniDCD loads market-data driver libraries, keeps one trading day's quotes,
minute trends and trades in fixed-layout real-time files, broadcasts every
changed record over UDP and writes the history files at each day's close.
It runs as a systemd service (installed disabled), with its service manager,
console client, file checker, broadcast listener, TL test server and a
simulated market.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "adduser")
# coredumpctl shows where the threads of a unit the watchdog killed stood.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "systemd-coredump")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "logrotate")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
  ${CMAKE_SOURCE_DIR}/packaging/debian/postrm
  ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME zarnidcd-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION "futures market-data transcoder - development files
The public contract of ZarniDCD for downstream readers and driver writers:
the record layouts of its files and datagrams, the driver and service-manager
interfaces (C++20 headers), the frames library libzarni_frames.a and its
pkg-config file zarni.pc.")
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "pkgconf")
include(CPack)
