# What `cmake --install` puts in place, and the two Debian packages CPack
# makes of it (cmake/KtPackage.cmake).
#
# Layout under the prefix:
#   bin/kt-host, bin/ktbe-server, bin/ktrowset
#   lib/ktxsskm/      the desktop's private libraries: the module, the host's
#                     service libraries and every project library they need
#   lib/ktbe-server/  the server's private libraries (libktdata, libktengine)
# Each package keeps its own copy of the two libraries both need, so the
# packages never own the same file. Programs find their libraries through
# an RPATH relative to themselves ($ORIGIN), libraries find each other beside
# themselves, so an installed tree runs wherever its prefix is. The project's
# libraries have no stable ABI and no SONAME versions; nothing outside the
# product links them.
#
# Files whose place is not under the prefix when the prefix is /usr (the
# server's /etc/ktbe-server/ktbe-server.conf) are placed at install time,
# so one build installs both into a scratch prefix and into a package.

set(KT_DESKTOP_LIBDIR ${CMAKE_INSTALL_LIBDIR}/ktxsskm)
set(KT_SERVER_LIBDIR ${CMAKE_INSTALL_LIBDIR}/ktbe-server)
file(RELATIVE_PATH kt_desktop_rel /p/${CMAKE_INSTALL_BINDIR} /p/${KT_DESKTOP_LIBDIR})
file(RELATIVE_PATH kt_server_rel /p/${CMAKE_INSTALL_BINDIR} /p/${KT_SERVER_LIBDIR})

# Where kt-host and the business client look for the module and the host's
# service libraries when installed, relative to the executable's folder.
target_compile_definitions(kt-host PRIVATE KT_INSTALLED_LIBDIR="${kt_desktop_rel}")
target_compile_definitions(ktbeLib PRIVATE KT_INSTALLED_LIBDIR="${kt_desktop_rel}")
target_compile_definitions(ktshell PRIVATE KT_INSTALLED_LIBDIR="${kt_desktop_rel}")

set_target_properties(kt-host PROPERTIES INSTALL_RPATH "$ORIGIN/${kt_desktop_rel}")
set_target_properties(ktbe-server ktrowset PROPERTIES INSTALL_RPATH "$ORIGIN/${kt_server_rel}")
set(kt_desktop_libs ktdata ktengine ktplatform ktLib ktbeLib ktCommon ktSkin ktXSSKM)
set(kt_server_libs ktdata ktengine)
set_target_properties(${kt_desktop_libs} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS kt-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT desktop)
install(TARGETS ${kt_desktop_libs}
  LIBRARY DESTINATION ${KT_DESKTOP_LIBDIR} COMPONENT desktop NAMELINK_SKIP)
install(TARGETS ktbe-server ktrowset RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(TARGETS ${kt_server_libs}
  LIBRARY DESTINATION ${KT_SERVER_LIBDIR} COMPONENT server NAMELINK_SKIP)

# ---------------------------------------------------------------- desktop
set(kt_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(kt_gen ${CMAKE_BINARY_DIR}/packaging)
install(FILES ${kt_pkg}/desktop/ktxsskm.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
install(FILES ${kt_pkg}/desktop/ktxsskm.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)

# Manual pages and changelogs are installed compressed, as Debian keeps them
# (gzip -n: no name or time stamp, so a rebuild makes the same bytes).
find_program(KT_GZIP gzip REQUIRED)
set(kt_gz_outputs)
function(kt_gzip src dst)
  add_custom_command(OUTPUT ${dst}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${kt_gen}
    COMMAND ${KT_GZIP} -9nc ${src} > ${dst}
    DEPENDS ${src} VERBATIM)
  set(kt_gz_outputs ${kt_gz_outputs} ${dst} PARENT_SCOPE)
endfunction()
kt_gzip(${kt_pkg}/man/kt-host.1 ${kt_gen}/kt-host.1.gz)
kt_gzip(${kt_pkg}/man/ktbe-server.8 ${kt_gen}/ktbe-server.8.gz)
kt_gzip(${kt_pkg}/man/ktrowset.1 ${kt_gen}/ktrowset.1.gz)
kt_gzip(${kt_pkg}/changelog ${kt_gen}/changelog.Debian.gz)
add_custom_target(kt_packaging_files ALL DEPENDS ${kt_gz_outputs})

install(FILES ${kt_gen}/kt-host.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT desktop)
install(FILES ${kt_pkg}/copyright ${kt_gen}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ktxsskm COMPONENT desktop)

# ---------------------------------------------------------------- server
install(FILES ${kt_gen}/ktbe-server.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT server)
install(FILES ${kt_gen}/ktrowset.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
install(FILES ${kt_pkg}/copyright ${kt_gen}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ktbe-server COMPONENT server)
# The unit and the configuration name the installed program and file, so
# they are written when the prefix is known: at install time.
install(CODE "
  set(kt_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(kt_prefix STREQUAL \"/usr\")
    set(kt_etc \"/etc\")
  else()
    set(kt_etc \"\${kt_prefix}/${CMAKE_INSTALL_SYSCONFDIR}\")
  endif()
  set(KT_BINDIR \"\${kt_prefix}/${CMAKE_INSTALL_BINDIR}\")
  set(KT_CONFIG_FILE \"\${kt_etc}/ktbe-server/ktbe-server.conf\")
  # One folder per destination: installs into several prefixes may run at once.
  string(MD5 kt_where \"\$ENV{DESTDIR}\${kt_prefix}\")
  set(kt_unit \"${kt_gen}/unit-\${kt_where}/ktbe-server.service\")
  configure_file(\"${kt_pkg}/server/ktbe-server.service.in\" \"\${kt_unit}\" @ONLY)
  file(INSTALL \"\${kt_unit}\"
    DESTINATION \"\${kt_prefix}/lib/systemd/system\")
  file(REMOVE_RECURSE \"${kt_gen}/unit-\${kt_where}\")
  file(INSTALL \"${kt_pkg}/server/ktbe-server.conf\"
    DESTINATION \"\${kt_etc}/ktbe-server\")
" COMPONENT server)
