# Tests of webcraft-serve; included from CMakeLists.txt.

webcraft_test(host_serve_test fault_test.cc flood_test.cc confinement_test.cc message_throttle_test.cc
  request_checks_test.cc
  serve_main_test.cc static_files_test.cc)
target_link_libraries(host_serve_test PRIVATE webcraft_serve_testing)
add_dependencies(host_serve_test fault_program escape_program webcraft-serve)
# The confinement tests again, in the other cgroup hierarchy.
webcraft_test(host_unified_cgroup_test TEST_PREFIX unified_cgroups.
  unified_cgroup_test.cc confinement_test.cc)
target_link_libraries(host_unified_cgroup_test PRIVATE webcraft_serve_testing)
add_dependencies(host_unified_cgroup_test escape_program)

# End to end through the real programs, when they are part of this build.
# The same suite against each configuration of host/deploy whose server is
# installed: all of them in the test command, which fails without one. The
# sanitizer build's programs are linked dynamically and need more than a
# confined program may read, which only webcraft-serve's tests grant them,
# so there the configurations are left to the plain build.
if(TARGET sample AND TARGET pizza AND TARGET varview)
  set(e2e_servers "\"webcraft-serve\"")
endif()
if(TARGET sample AND TARGET pizza AND TARGET varview AND NOT WEBCRAFT_SANITIZE)
  webcraft_find_test_tool(WEBCRAFT_NGINX nginx)
  webcraft_find_test_tool(WEBCRAFT_APACHE apache2)
  webcraft_find_test_tool(WEBCRAFT_FCGIWRAP fcgiwrap)
  webcraft_find_test_tool(WEBCRAFT_LIGHTTPD lighttpd)
  if(WEBCRAFT_NGINX)
    string(APPEND e2e_servers ",\"nginx-fcgi\"")
    if(WEBCRAFT_FCGIWRAP)
      string(APPEND e2e_servers ",\"nginx-fcgiwrap\",\"nginx-fcgiwrap-direct\"")
    endif()
  endif()
  if(WEBCRAFT_APACHE)
    string(APPEND e2e_servers ",\"apache-cgid\",\"apache-fcgi\",\"apache-cgid-direct\"")
  endif()
  if(WEBCRAFT_LIGHTTPD)
    string(APPEND e2e_servers ",\"lighttpd-cgi\",\"lighttpd-fcgi\",\"lighttpd-cgi-direct\"")
  endif()
endif()
if(TARGET sample AND TARGET pizza AND TARGET varview)
  webcraft_test(host_e2e_test e2e_test.cc)
  target_link_libraries(host_e2e_test PRIVATE webcraft_serve_testing)
  target_compile_definitions(host_e2e_test PRIVATE WEBCRAFT_E2E_SERVERS=${e2e_servers})
  add_dependencies(host_e2e_test sample pizza varview fault_program webcraft-cgi webcraft-fcgi)
endif()

# What the deployment guide shows is what the suite starts.
add_test(NAME host_deploy_guide
  COMMAND bash ${PROJECT_SOURCE_DIR}/host/testing/deploy_guide_test.sh)

# The order form in a real browser: Debian's Chromium driven by playwright-core
# (installed into host/browser by the set-up script). Once is enough: the
# sanitizer build skips it.
webcraft_find_test_tool(WEBCRAFT_NODE node)
webcraft_find_test_tool(WEBCRAFT_CHROMIUM chromium)
if(WEBCRAFT_NODE AND WEBCRAFT_CHROMIUM AND NOT WEBCRAFT_SANITIZE AND TARGET pizza)
  add_test(NAME host_browser_order_test
    COMMAND ${WEBCRAFT_NODE} ${PROJECT_SOURCE_DIR}/host/browser/order_test.mjs
            ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/test-artifacts/browser)
  set_tests_properties(host_browser_order_test PROPERTIES TIMEOUT 180)
endif()

# The same requests answered by the Windows builds through Wine, in a prefix
# of the test's own kept in the build tree (made once, in some seconds).
if(WEBCRAFT_WINDOWS_BIN_DIR AND TARGET sample AND TARGET pizza AND TARGET varview)
  add_executable(host_windows_programs_test windows_programs_test.cc)
  target_link_libraries(host_windows_programs_test PRIVATE webcraft_serve_testing
                        GTest::gtest GTest::gtest_main)
  target_compile_definitions(host_windows_programs_test PRIVATE
    WEBCRAFT_TEST_WINDOWS_PROGRAM_DIR="${WEBCRAFT_WINDOWS_BIN_DIR}"
    WEBCRAFT_TEST_WINE_PREFIX="${CMAKE_BINARY_DIR}/wine-serve"
    WEBCRAFT_CGI_PATH="$<TARGET_FILE:webcraft-cgi>")
  add_dependencies(host_windows_programs_test sample pizza varview cgi_probe webcraft-cgi)
  # Each test starts and stops the prefix's wineserver: one at a time.
  gtest_discover_tests(host_windows_programs_test DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 240 RESOURCE_LOCK wine_serve_prefix)
endif()
