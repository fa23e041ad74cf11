# Usage: cmake -DOBJDUMP=<mingw objdump> -DPROGRAM=<x.exe> -P this file
# Fails unless PROGRAM is a GUI-subsystem program, so that the web server's
# start of it opens no console window, needs no DLL beyond those every
# Windows system has, so that it runs from a bare server directory, and
# carries no debug sections, which Windows debuggers cannot read and which
# only make the file larger.
cmake_minimum_required(VERSION 3.25)
set(system_dlls KERNEL32.DLL MSVCRT.DLL USER32.DLL GDI32.DLL ADVAPI32.DLL
                SHELL32.DLL)

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
                OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} cannot read ${PROGRAM}")
endif()
if(NOT dump MATCHES "Subsystem[ \t]+00000002")
  message(FATAL_ERROR "${PROGRAM} is not a GUI-subsystem program: every "
                      "request would open a console window")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(STRIP "${dll}" dll)
  string(TOUPPER "${dll}" dll)
  if(NOT dll IN_LIST system_dlls)
    message(FATAL_ERROR "${PROGRAM} needs ${dll}, which Windows does not "
                        "bring: link it statically")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -h ${PROGRAM}
                OUTPUT_VARIABLE sections RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR sections MATCHES "\\.debug_")
  message(FATAL_ERROR "${PROGRAM} is not stripped of its debug sections")
endif()
