# What `cmake --install` puts where (GNU directories), and the package that
# CPack makes of the same: `cpack -G DEB` in the build directory (a ZIP for a
# Windows build).

# Where they go: the GNU directories; on Windows one folder, as a zip of a
# program is unpacked and used (the programs, README.md, README-Windows.txt,
# examples\daily.env).
if(OBLIMARU_WINDOWS)
  set(oblimaru_bindir .)
  set(oblimaru_docdir .)
else()
  set(oblimaru_bindir ${CMAKE_INSTALL_BINDIR})
  set(oblimaru_docdir ${CMAKE_INSTALL_DOCDIR})
endif()

# The program and its companions, where the build has them.
foreach(program oblimaru oblimaru-check oblimaru-edit)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${oblimaru_bindir})
  endif()
endforeach()

install(FILES README.md DESTINATION ${oblimaru_docdir})
install(FILES examples/daily.env DESTINATION ${oblimaru_docdir}/examples)
if(OBLIMARU_WINDOWS)
  # What a Windows user needs first, in English and Japanese (UTF-8 with a
  # byte order mark, CR LF, so that Notepad shows it).
  install(FILES contrib/windows/README-Windows.txt DESTINATION ${oblimaru_docdir})
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "OBLIMARU developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
if(OBLIMARU_WINDOWS)
  set(CPACK_GENERATOR ZIP)
  include(CPack)
  return()
endif()

# The ways to start a day (README.md): the systemd user units go where the
# user manager finds them for the prefix installed to, not enabled; the
# autostart entry is an example a user copies, since under /etc/xdg it would
# start for every user. They name the program by the prefix of the install
# itself (CPack installs to /usr). Where the units go is decided at install
# time, as `cmake --install --prefix P` names the prefix only then: the
# system's own directory for /usr (systemd.pc's systemduserunitdir),
# lib/systemd/user under /usr/local, and share/systemd/user under any other
# prefix (~/.local/share/systemd/user is where the user manager looks in a
# home; it never reads ~/.local/lib).
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(OBLIMARU_SYSTEM_USER_UNIT_DIR systemd systemduserunitdir)
endif()
if(NOT OBLIMARU_SYSTEM_USER_UNIT_DIR)
  set(OBLIMARU_SYSTEM_USER_UNIT_DIR /usr/lib/systemd/user)
endif()
install(CODE "
  set(OBLIMARU_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  foreach(unit oblimaru.service oblimaru.desktop)
    configure_file(${PROJECT_SOURCE_DIR}/contrib/\${unit}.in ${PROJECT_BINARY_DIR}/contrib/\${unit} @ONLY)
  endforeach()
  get_filename_component(oblimaru_prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  if(oblimaru_prefix STREQUAL \"/usr\")
    set(oblimaru_unit_dir \"${OBLIMARU_SYSTEM_USER_UNIT_DIR}\")
  elseif(oblimaru_prefix STREQUAL \"/usr/local\")
    set(oblimaru_unit_dir \"\${oblimaru_prefix}/lib/systemd/user\")
  else()
    set(oblimaru_unit_dir \"\${oblimaru_prefix}/share/systemd/user\")
  endif()
  file(INSTALL DESTINATION \"\${oblimaru_unit_dir}\" TYPE FILE
       FILES ${PROJECT_BINARY_DIR}/contrib/oblimaru.service ${PROJECT_SOURCE_DIR}/contrib/oblimaru.timer)")
install(FILES ${PROJECT_BINARY_DIR}/contrib/oblimaru.desktop DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The copyright file and the compressed changelog that a Debian package must
# hold in its documentation directory: in the package only (CPack's install
# sets OBLIMARU_DEBIAN_PACKAGE), not in a plain install.
set(CPACK_CUSTOM_INSTALL_VARIABLES OBLIMARU_DEBIAN_PACKAGE=ON)
set(oblimaru_debian_files ${PROJECT_SOURCE_DIR}/cmake/debian/copyright)
find_program(OBLIMARU_GZIP gzip)
if(OBLIMARU_GZIP)
  set(changelog ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
  configure_file(cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
  add_custom_command(OUTPUT ${changelog}
                     COMMAND ${OBLIMARU_GZIP} -9nc ${PROJECT_BINARY_DIR}/debian/changelog > ${changelog}
                     DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog VERBATIM)
  add_custom_target(oblimaru_debian_changelog ALL DEPENDS ${changelog})
  list(APPEND oblimaru_debian_files ${changelog})
endif()
install(CODE "
  if(OBLIMARU_DEBIAN_PACKAGE)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\" TYPE FILE
         FILES ${oblimaru_debian_files})
  endif()")

set(CPACK_PACKAGE_CONTACT "OBLIMARU developers <oblimaru@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "once-a-day program launcher")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "OBLIMARU runs the commands of an environment file once a day, at the\n"
       "first login after an hour set in the file: daily entries, entries for a\n"
       "day of the month and entries for a weekday, then records the date. The\n"
       "file and the screen are Japanese in Shift-JIS (code page 932).")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET oblimaru-edit)
  # oblimaru-edit starts sensible-editor when neither VISUAL nor EDITOR is set.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "sensible-utils")
endif()
include(CPack)
