# Checks that a program links no Qt Widgets and no Qt Gui, and links the
# system hidapi dynamically: it needs no display and no platform plugin.
#
#   cmake -DPROGRAM=<file> -DREADELF=<readelf> -P check_links.cmake
execute_process(COMMAND ${READELF} -d ${PROGRAM}
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "readelf -d ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
message(STATUS "${PROGRAM} needs: ${needed}")
foreach(library Qt5Widgets Qt5Gui)
    if(needed MATCHES "lib${library}")
        message(FATAL_ERROR "${PROGRAM} links ${library}")
    endif()
endforeach()
foreach(library Qt5Core libhidapi)
    if(NOT needed MATCHES "${library}")
        message(FATAL_ERROR "${PROGRAM} does not link ${library} dynamically")
    endif()
endforeach()
