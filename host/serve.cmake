# webcraft-serve: the HTTP server that runs the gateway programs, its
# document root and its tests. It runs the programs as POSIX processes, so it
# is built for the native side only.
if(WIN32)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)

add_library(webcraft_serve STATIC
  admission.cc
  gateway_run.cc
  mhd_bridge.cc
  process_runner.cc
  program_route.cc
  reply.cc
  request_checks.cc
  request_dir.cc
  serve_options.cc
  server.cc
  slow_client_guard.cc
  static_files.cc
)
target_link_libraries(webcraft_serve PUBLIC webcraft_host PkgConfig::MICROHTTPD)

add_executable(webcraft-serve serve_main.cc)
target_link_libraries(webcraft-serve PRIVATE webcraft_serve)

# The document root is assembled in the build tree: our own pages, and the
# usage document that comes with varview.
set(WEBCRAFT_DOCROOT ${CMAKE_BINARY_DIR}/docroot)
file(GLOB WEBCRAFT_DOCROOT_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docroot/*)
set(WEBCRAFT_VARVIEW_DOC ${PROJECT_SOURCE_DIR}/apps/varview/varview.htm)
if(EXISTS ${WEBCRAFT_VARVIEW_DOC})
  list(APPEND WEBCRAFT_DOCROOT_FILES ${WEBCRAFT_VARVIEW_DOC})
endif()
set(docroot_outputs)
foreach(source ${WEBCRAFT_DOCROOT_FILES})
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${WEBCRAFT_DOCROOT}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${WEBCRAFT_DOCROOT}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${WEBCRAFT_DOCROOT}/${name}
    DEPENDS ${source})
  list(APPEND docroot_outputs ${WEBCRAFT_DOCROOT}/${name})
endforeach()
add_custom_target(webcraft_docroot ALL DEPENDS ${docroot_outputs})
add_dependencies(webcraft-serve webcraft_docroot)

# A gateway program of the tests' own that misbehaves on request.
add_executable(fault_program testing/fault_program.cc)

if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
  include(${CMAKE_CURRENT_LIST_DIR}/serve_tests.cmake OPTIONAL)
endif()

# The request head, as the server reads it, under the fuzzer for a few
# seconds per test run.
if(WEBCRAFT_FUZZ)
  add_executable(host_request_head_fuzz fuzz/request_head_fuzz.cc)
  target_compile_options(host_request_head_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(host_request_head_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(host_request_head_fuzz PRIVATE webcraft_serve)
  set(found ${CMAKE_CURRENT_BINARY_DIR}/found/request_head)
  file(MAKE_DIRECTORY ${found})
  add_test(NAME host_request_head_fuzz
    COMMAND host_request_head_fuzz -max_total_time=5 -timeout=10
            -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/ ${found}
            ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/request_head)
endif()
