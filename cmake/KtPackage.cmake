# Two Debian packages from the install components (cmake/KtInstall.cmake):
#   ktxsskm      the desktop: kt-host, the module, its libraries, the desktop
#                entry, the icon, kt-host(1)
#   ktbe-server  the server: ktbe-server, ktrowset, their libraries, the
#                systemd unit, /etc/ktbe-server/ktbe-server.conf, the system
#                user made on install, ktbe-server(8), ktrowset(1)
# Made in the build folder with `cpack -G DEB`; the dependencies on Debian's
# libraries are computed by dpkg-shlibdeps from the programs themselves.
# Not supported: other generators (RPM, archives), signing.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ktxsskm)
set(CPACK_PACKAGE_VENDOR "ktxsskm developers")
set(CPACK_PACKAGE_CONTACT "ktxsskm developers <dev@ktxsskm.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The install scripts see the real prefix (/usr) and put the configuration
# into /etc; the files are staged under DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL desktop server)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE ktxsskm)
# dpkg-shlibdeps finds the project's own libraries in the staged tree.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME ktxsskm)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION misc)
# The Qt plug-ins are loaded at run time, so shlibdeps cannot see them.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6sql6-sqlite")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-arphic-uming | fonts-wqy-microhei")
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION
  "distributor subjects for fund accounting (desktop)\n"
  "kt-host and its module keep the distributor subjects of fund account sets:\n"
  "for each account set and distributor institution its subject code and\n"
  "clearing venue. It works on an embedded database for one user or logs in\n"
  "to a ktbe-server for a team.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME ktbe-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser, libqt6sql6-sqlite, libqt6sql6-psql")
set(CPACK_COMPONENT_SERVER_DESCRIPTION
  "accounting server for the distributor-subject module\n"
  "ktbe-server serves the business methods of the distributor-subject module\n"
  "over HTTP on SQLite or PostgreSQL, with users, rights and an audit trail,\n"
  "and has the administrator's commands. The package runs it as a systemd\n"
  "service under its own system user.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/server/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/server/postinst
  ${PROJECT_SOURCE_DIR}/packaging/server/prerm
  ${PROJECT_SOURCE_DIR}/packaging/server/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
