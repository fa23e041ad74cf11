# The kit for programs of one's own (the webcraft-dev package): the
# framework's header and libraries, the test harness, a CMake package and
# pkg-config files. A program includes "cgi/cgi.h" here as in the tree.
# The libraries go where the system's compiler looks for its own
# architecture's (lib/x86_64-linux-gnu on Debian), so that pkg-config finds
# them for that architecture alone.
set(kit_include_dir include/webcraft)
set(kit_lib_dir lib)
if(CMAKE_LIBRARY_ARCHITECTURE)
  string(APPEND kit_lib_dir /${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(kit_cmake_dir ${kit_lib_dir}/cmake/Webcraft)
set(kit_pkgconfig_dir ${kit_lib_dir}/pkgconfig)
# The prefix as the installed files find it from their own folders, so that
# the installed tree can be moved.
file(RELATIVE_PATH prefix_from_cmake_dir /prefix/${kit_cmake_dir} /prefix)
file(RELATIVE_PATH prefix_from_pkgconfig_dir /prefix/${kit_pkgconfig_dir} /prefix)

install(FILES ${PROJECT_SOURCE_DIR}/cgi/cgi.h DESTINATION ${kit_include_dir}/cgi COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/cgi/testing/gateway_fixture.h
              ${PROJECT_SOURCE_DIR}/cgi/testing/scratch_directory.h
        DESTINATION ${kit_include_dir}/cgi/testing COMPONENT dev)
install(TARGETS cgi cgi_main cgi_program cgi_gateway_fixture webcraft_scratch webcraft_translate
        ARCHIVE DESTINATION ${kit_lib_dir} COMPONENT dev)
# A sanitized build links its programs without these (see
# cmake/WebcraftGatewayProgram.cmake), and is never shipped.
foreach(part IN ITEMS unwind origin)
  if(TARGET cgi_static_${part})
    install(FILES $<TARGET_OBJECTS:cgi_static_${part}> DESTINATION ${kit_lib_dir}
            RENAME webcraft_static_${part}.o COMPONENT dev)
  endif()
endforeach()

configure_file(kit/WebcraftConfig.cmake.in kit/WebcraftConfig.cmake.configured @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/kit/WebcraftConfig.cmake
     INPUT ${CMAKE_CURRENT_BINARY_DIR}/kit/WebcraftConfig.cmake.configured)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kit/WebcraftConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kit/WebcraftConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/kit/WebcraftConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/WebcraftGatewayProgram.cmake
              ${WEBCRAFT_GATEWAY_LAYOUT_SCRIPT}
        DESTINATION ${kit_cmake_dir} COMPONENT dev)

# The link options are the very ones webcraft_gateway_program() gives.
list(JOIN WEBCRAFT_GATEWAY_LINK_OPTIONS " " gateway_link_options)
list(JOIN WEBCRAFT_SKIP_STATIC_ORIGIN_LINK_OPTIONS " " skip_origin_link_options)
get_filename_component(layout_script ${WEBCRAFT_GATEWAY_LAYOUT_SCRIPT} NAME)
set(link_options "${gateway_link_options} ${skip_origin_link_options} \
-Wl,-T,\${prefix}/${kit_cmake_dir}/${layout_script}")
foreach(pc IN ITEMS webcraft webcraft-testing)
  configure_file(kit/${pc}.pc.in kit/${pc}.pc.configured @ONLY)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/kit/${pc}.pc
       INPUT ${CMAKE_CURRENT_BINARY_DIR}/kit/${pc}.pc.configured)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kit/${pc}.pc
          DESTINATION ${kit_pkgconfig_dir} COMPONENT dev)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/docs/programs.md DESTINATION share/doc/webcraft-dev
        COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/hello DESTINATION share/doc/webcraft-dev/examples
        COMPONENT dev)
