# Build rules shared by every folder.

add_compile_options(-Wall -Wextra)
# The test command turns warnings into errors so that none can land; a
# user's build with a newer compiler only warns.
option(WEBCRAFT_WERROR "Treat compiler warnings as errors" OFF)
if(WEBCRAFT_WERROR)
  add_compile_options(-Werror)
endif()

# Where an installed tree keeps the gateway programs and the document root,
# under its prefix; the servers look for them there from their own bin/.
set(WEBCRAFT_INSTALL_PROGRAM_DIR lib/webcraft)
set(WEBCRAFT_INSTALL_DOCROOT_DIR share/webcraft)

if(WEBCRAFT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

# The version text of every command's --version, from the project's version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/webcraft_version.h.in
               ${PROJECT_BINARY_DIR}/generated/webcraft_version.h @ONLY)
add_library(webcraft_version INTERFACE)
target_include_directories(webcraft_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

# libFuzzer is steered by the coverage of the code under test, and that code
# sits in the libraries, not in the harnesses: without instrumenting it a run
# learns nothing past its seeds. Every program links the coverage runtime.
if(WEBCRAFT_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()

# The framework's libraries keep each function in a section of its own, so
# that a gateway program's link drops what it never calls and lays out the
# rest in the order of cmake/webcraft_gateway_layout.ld.
function(webcraft_gateway_library name)
  if(NOT WIN32)
    target_compile_options(${name} PRIVATE -ffunction-sections)
  endif()
endfunction()

# Gateway programs are built by the same function here and in a project of
# one's own against the installed kit.
include(${CMAKE_CURRENT_LIST_DIR}/WebcraftGatewayProgram.cmake)

# One GoogleTest program per folder, each case registered with CTest.
# TEST_PREFIX names its tests apart from the same tests in another program.
function(webcraft_test name)
  if(WIN32)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 test "" "TEST_PREFIX" "")
  add_executable(${name} ${test_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  # GCC 12 warns falsely about "text" + std::string at -O3 (its bug 105329),
  # which the tests write everywhere.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
  gtest_discover_tests(${name} TEST_PREFIX "${test_TEST_PREFIX}" DISCOVERY_TIMEOUT 60)
endfunction()

# Finds a tool that some tests need. Without it those tests are left out,
# unless WEBCRAFT_ALL_TESTS asks for every test (as the test command does).
function(webcraft_find_test_tool variable name)
  find_program(${variable} ${name} PATHS /usr/sbin)
  if(NOT ${variable} AND WEBCRAFT_ALL_TESTS)
    message(FATAL_ERROR "${name} is missing; scripts/install-deps.sh test installs it")
  endif()
endfunction()
