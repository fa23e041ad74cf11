# What Debian's rules ask of the packages beyond the installed files: the
# maintainer scripts with debhelper's handling of the units, a copyright
# file and changelog in each package's documentation, the lintian overrides
# of deliberate choices, the logrotate file of the access logs and a manual
# page for each server.

# The maintainer scripts carry debhelper's own snippets for the units, as
# dh_installsystemd --no-enable --no-start --restart-after-upgrade writes
# them: the units come disabled and stopped, and those a site runs are
# restarted on an upgrade.
find_path(WEBCRAFT_DEBHELPER_AUTOSCRIPTS postinst-systemd-dont-enable
          PATHS /usr/share/debhelper/autoscripts NO_DEFAULT_PATH)
if(NOT WEBCRAFT_DEBHELPER_AUTOSCRIPTS)
  message(FATAL_ERROR "debhelper is missing; scripts/install-deps.sh run installs it")
endif()

function(webcraft_debhelper_snippet out snippet)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "UNITS")
  file(READ ${WEBCRAFT_DEBHELPER_AUTOSCRIPTS}/${snippet} text)
  list(JOIN arg_UNITS " " unit_files)
  string(REPLACE "#UNITFILES#" "${unit_files}" text "${text}")
  string(REPLACE "#RESTART_ACTION#" "try-restart" text "${text}")
  set(expanded "")
  if(text MATCHES "#UNITFILE#")
    foreach(unit IN LISTS arg_UNITS)
      string(REPLACE "#UNITFILE#" "${unit}" one "${text}")
      string(APPEND expanded "${one}")
    endforeach()
  else()
    set(expanded "${text}")
  endif()
  set(${out} "${${out}}${expanded}" PARENT_SCOPE)
endfunction()

set(services ${units})
list(FILTER services INCLUDE REGEX "[.]service$")
set(postinst_snippets "")
webcraft_debhelper_snippet(postinst_snippets postinst-systemd-dont-enable UNITS ${units})
webcraft_debhelper_snippet(postinst_snippets postinst-systemd-restartnostart UNITS ${services})
set(prerm_snippets "")
webcraft_debhelper_snippet(prerm_snippets prerm-systemd-restart UNITS ${units})
set(postrm_snippets "")
webcraft_debhelper_snippet(postrm_snippets postrm-systemd-reload-only UNITS ${units})
webcraft_debhelper_snippet(postrm_snippets postrm-systemd UNITS ${units})

set(WEBCRAFT_MAINTAINER_SCRIPTS)
foreach(script IN ITEMS postinst prerm postrm)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/${script} text)
  string(REPLACE "#DEBHELPER#\n" "${${script}_snippets}" text "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/${script} "${text}")
  file(CHMOD ${CMAKE_CURRENT_BINARY_DIR}/debian/${script}
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)
  list(APPEND WEBCRAFT_MAINTAINER_SCRIPTS ${CMAKE_CURRENT_BINARY_DIR}/debian/${script})
endforeach()

# Compressed as Debian wants them: at the highest level, without the name
# and time that would make two builds differ.
function(webcraft_gzip_at_build source output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9nc ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()

configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in debian/changelog @ONLY)
webcraft_gzip_at_build(${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
                       ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
set(package_files ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
foreach(pair IN ITEMS server:webcraft dev:webcraft-dev)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
          DESTINATION share/doc/${package} COMPONENT ${component})
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/webcraft.lintian-overrides
        DESTINATION share/lintian/overrides RENAME webcraft)

# The system's configuration lives in /etc, not under the /usr prefix; any
# other prefix keeps it in its own etc/.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(etc /etc)
  else()
    set(etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
  endif()
  file(INSTALL ${CMAKE_CURRENT_LIST_DIR}/logrotate DESTINATION \"\${etc}/logrotate.d\"
       RENAME webcraft)
")

# Each server's manual page is made from its own --help and --version, so
# that it says what the server itself says. The temp root that --help names
# is the one a service gets. A sanitized build ships nothing, and its
# servers are not run for it.
if(WEBCRAFT_SANITIZE)
  return()
endif()
find_program(WEBCRAFT_HELP2MAN help2man)
if(NOT WEBCRAFT_HELP2MAN)
  message(FATAL_ERROR "help2man is missing; scripts/install-deps.sh run installs it")
endif()
set(man_pages)
set(webcraft-serve_does "serve the gateway programs over HTTP")
set(webcraft-fcgi_does "run the gateway programs for a web server that speaks FastCGI")
set(webcraft-cgi_does "run a gateway program as a CGI/1.1 program of a web server")
foreach(server IN ITEMS webcraft-serve webcraft-fcgi webcraft-cgi)
  if(NOT TARGET ${server})
    continue()
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${server}.1)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E env --unset=XDG_RUNTIME_DIR TMPDIR=/tmp
            WEBCRAFT_MAN_PROGRAM=$<TARGET_FILE:${server}>
            ${WEBCRAFT_HELP2MAN} --no-info --section=1 --source=webcraft
            --name=${${server}_does} --output=${page} ${CMAKE_CURRENT_LIST_DIR}/help_for_man.sh
    DEPENDS ${server} ${CMAKE_CURRENT_LIST_DIR}/help_for_man.sh VERBATIM)
  webcraft_gzip_at_build(${page} ${page}.gz)
  list(APPEND man_pages ${page}.gz)
endforeach()
add_custom_target(webcraft_package_files ALL DEPENDS ${package_files} ${man_pages})
install(FILES ${man_pages} DESTINATION share/man/man1)
