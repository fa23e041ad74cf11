# How a gateway program is linked. The source tree and the installed kit
# both include this file, so that a program of one's own is built exactly as
# the project's are; in both, the framework's targets go by the names
# Webcraft::cgi, Webcraft::cgi_main, Webcraft::cgi_static_unwind and
# Webcraft::cgi_static_origin.

# A static program started once per request leaves out the C library's
# start-up look-up of its own folder (see cgi/static_origin.cc).
set(WEBCRAFT_SKIP_STATIC_ORIGIN_LINK_OPTIONS -Wl,--wrap=_dl_get_origin)
function(webcraft_skip_static_origin name)
  target_link_libraries(${name} PRIVATE Webcraft::cgi_static_origin)
  target_link_options(${name} PRIVATE ${WEBCRAFT_SKIP_STATIC_ORIGIN_LINK_OPTIONS})
endfunction()

# A gateway program starts once per request, so start-up is its cost: link it
# statically (the sanitizers cannot run in a static program) and at a fixed
# address, which leaves nothing to relocate at start: every page of its data
# stays shared with the file until it is written. The linker adds the
# eh-frame header, by which an exception finds its handler at once, and the
# start files' registration of the unwind table is routed to nothing (see
# cgi/static_unwind.cc): registered, the table is sorted whole at the first
# throw, which costs more than the rest of a request. Unused sections are
# dropped and code kept in the segments beside it, so that fewer pages of
# the file are loaded. On Windows it is a GUI-subsystem program, so the web
# server's start of it opens no console, and it goes without symbols outside
# Debug builds: Windows debuggers cannot read them, and they more than double
# the file loaded for every request.
set(WEBCRAFT_GATEWAY_LINK_OPTIONS
    -static -no-pie -Wl,--eh-frame-hdr
    -Wl,--wrap=__register_frame_info -Wl,--wrap=__deregister_frame_info
    -Wl,--gc-sections -Wl,-z,noseparate-code)
# The code that a start runs is laid out together at the front, that of a
# start with a profile first, so that a start faults in as few pages of
# code as it can (see the script, and cmake/gateway_layout.py, which writes
# it). Beside this file in the tree and in the kit.
set(WEBCRAFT_GATEWAY_LAYOUT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/webcraft_gateway_layout.ld)
function(webcraft_gateway_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE Webcraft::cgi_main Webcraft::cgi)
  if(WIN32)
    target_link_options(${name} PRIVATE -mwindows -static
                        $<$<NOT:$<CONFIG:Debug>>:-s>)
  elseif(NOT WEBCRAFT_SANITIZE)
    target_link_libraries(${name} PRIVATE Webcraft::cgi_static_unwind)
    webcraft_skip_static_origin(${name})
    target_link_options(${name} PRIVATE ${WEBCRAFT_GATEWAY_LINK_OPTIONS}
                        -Wl,-T,${WEBCRAFT_GATEWAY_LAYOUT_SCRIPT})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${WEBCRAFT_GATEWAY_LAYOUT_SCRIPT})
  endif()
endfunction()
