# Tests of webcraft-serve; included from CMakeLists.txt.
set_target_properties(fault_program PROPERTIES OUTPUT_NAME fault)
# The test programs are plain static programs in every build, so that they
# need nothing beyond what any confined program may read.
add_executable(escape_program ${PROJECT_SOURCE_DIR}/host/testing/escape_program.cc)
set_target_properties(escape_program PROPERTIES OUTPUT_NAME escape)
foreach(program fault_program escape_program)
  target_compile_options(${program} PRIVATE -fno-sanitize=all)
  target_link_options(${program} PRIVATE -fno-sanitize=all -static)
endforeach()

# What the confinement tests of both programs share: the escape program's
# table and the search for the processes it leaves.
add_library(webcraft_confinement_testing STATIC
  ${PROJECT_SOURCE_DIR}/host/testing/escape_table.cc
  ${PROJECT_SOURCE_DIR}/host/testing/processes.cc)
target_include_directories(webcraft_confinement_testing PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(webcraft_confinement_testing PRIVATE
  WEBCRAFT_ESCAPE_PROGRAM="$<TARGET_FILE:escape_program>")
add_dependencies(webcraft_confinement_testing escape_program)

add_library(webcraft_serve_testing STATIC
  ${PROJECT_SOURCE_DIR}/host/testing/http_client.cc
  ${PROJECT_SOURCE_DIR}/host/testing/test_server.cc)
target_link_libraries(webcraft_serve_testing PUBLIC webcraft_serve cgi_gateway_fixture
                      webcraft_confinement_testing)
target_compile_definitions(webcraft_serve_testing PRIVATE
  WEBCRAFT_TEST_PROGRAM_DIR="$<TARGET_FILE_DIR:webcraft-serve>")
if(WEBCRAFT_SANITIZE)
  target_compile_definitions(webcraft_serve_testing PRIVATE WEBCRAFT_TEST_PROGRAMS_SANITIZED)
endif()

webcraft_test(host_serve_test serve_unit_test.cc fault_test.cc confinement_test.cc
              serve_main_test.cc)
target_link_libraries(host_serve_test PRIVATE webcraft_serve_testing)
add_dependencies(host_serve_test fault_program escape_program webcraft-serve)

# End to end through the real programs, when they are part of this build.
if(TARGET sample AND TARGET pizza AND TARGET varview)
  webcraft_test(host_e2e_test e2e_test.cc)
  target_link_libraries(host_e2e_test PRIVATE webcraft_serve_testing)
  add_dependencies(host_e2e_test sample pizza varview)
endif()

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
